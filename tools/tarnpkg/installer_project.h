// The project file of an installer package (tarnpkg installer --config FILE): the settings
// of the command line in TOML, one key per option, read with toml++.
//
//   folder = "dist"                 # paths are relative to the project file
//   output = "setup.exe"
//   title = "Tide Chart"
//   shortcuts = ['Tide Chart=bin\tide.exe']
//   uninstall = true
//
// Keys: folder, output, title, codepage, default-dir, run, restart, app-id, version,
// publisher, shortcuts, uninstall, background, bitmap, launcher, engine.
#pragma once

#include <string>

#include "tools/tarnpkg/installer_options.h"

// The settings of the project file at `path`. Relative paths in it are taken relative to
// the file's directory. Throws InputError "FILE:LINE: key 'K': ..." for a TOML error, an
// unknown key, a value of the wrong type or a value the option would refuse.
InstallerSettings ReadProjectFile(const std::string& path);

// The settings as a project file: every setting that is given, in the order of the keys above;
// paths as given (relative to the current directory).
std::string FormatProjectFile(const InstallerSettings& settings);
