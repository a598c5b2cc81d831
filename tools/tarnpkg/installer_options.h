// The settings of an installer package (tarnpkg installer, build --installer) and the
// command line that gives them. Every setting is optional so that a project file and the
// command line can be laid over each other; the defaults are filled in at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/tarnpkg/option_table.h"

struct InstallerSettings {
  std::optional<std::string> folder, output;  // what to install, the package to write
  std::optional<std::string> title, defaultDir, run, appId, version, publisher;
  std::optional<std::string> description, copyright, icon;  // the package file's identity
  std::optional<std::string> displayIcon;  // RELATIVE\PATH of the installation's file
  std::optional<std::string> ui;  // what a visible run shows: "progress" or "wizard"
  std::optional<std::string> license;   // the licence page's text file (the pages only)
  std::optional<std::string> messages;  // the pages' texts in another language (the pages only)
  std::optional<int> codePage;
  std::optional<bool> restart, uninstall, background, perUser, allowRoot;
  std::optional<std::vector<std::string>> shortcuts;  // "NAME=RELATIVE\PATH" each
  std::optional<std::string> bitmap, launcher, engine;
};

// The value of --ui (and of the project file's ui): "progress" or "wizard"; anything else
// throws UsageError.
std::string ParseUi(const std::string& text);

// Every setting `over` holds replaces the one in `base` (a list as a whole).
void OverlaySettings(const InstallerSettings& over, InstallerSettings* base);

// What the command line gives besides the settings.
struct InstallerRequest {
  InstallerSettings settings;
  std::optional<std::string> config;  // --config FILE: the project file under the settings
  bool printConfig = false;           // --print-config: write the settings, build nothing
};

// The command line of tarnpkg installer, into *request.
CommandSyntax InstallerSyntax(InstallerRequest* request);
