// The installer engine's script (format: engines/installer/script_format.h) and the folder
// scan that feeds it: which directories and files an installer package carries, in the order
// the engine installs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InstallerFile {
  std::string path;        // relative, '\'-separated: what the engine creates
  std::string sourcePath;  // where tarnpkg reads it
  uint32_t storedSize = 0;
  uint32_t size = 0;
  uint32_t crc = 0;
};

struct InstallerShortcut {
  std::string name;  // the .lnk's name without ".lnk"
  std::string path;  // relative, '\'-separated: one of the files
};

struct InstallerScriptSpec {
  uint32_t flags = 0;             // kScript* bits
  std::string product;
  std::string defaultTarget;
  std::string command;            // run after installing; $INSTDIR = the target
  std::string appId = "app";      // the registration key's name
  std::string version;
  std::string publisher;
  std::vector<std::string> dirs;  // relative, '\'-separated, parents first
  std::vector<InstallerFile> files;
  std::vector<InstallerShortcut> shortcuts;
};

// The registration key's name made from a title: without the characters a key name cannot
// hold ('\' and control characters). Empty when nothing is left.
std::string AppIdFromTitle(const std::string& title);
// "" when `appId` can name the registration key, else why not.
std::string AppIdProblem(const std::string& appId);
// Parses "NAME=RELATIVE\PATH" ('/' taken for '\') and checks it against the scanned files of
// `plan`: the name must be one Windows can hold, the path one of the files, the name unique.
// Throws InputError.
InstallerShortcut ParseShortcut(const std::string& text, const InstallerScriptSpec& plan);

// Every directory below `root` (empty ones too) and every regular file, each list sorted by
// its relative path, so that parents come before their children and equal folders give equal
// packages. Paths stay in the bytes the file system gives: UTF-8. Throws InputError, before
// anything is written, for a name that is not UTF-8 or that Windows cannot hold (see
// WindowsNameProblem), a special file, or a path too long to install.
void ScanInstallerTree(const std::string& root, InstallerScriptSpec* plan);

// The script bytes. Throws InputError for a text with a NUL or not in UTF-8, a command longer
// than 127 characters, an empty app id, or unknown flags.
std::vector<uint8_t> EncodeInstallerScript(const InstallerScriptSpec& plan);
