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

struct InstallerScriptSpec {
  uint32_t flags = 0;             // kScript* bits
  std::string product;
  std::string defaultTarget;
  std::string command;            // run after installing; $INSTDIR = the target
  std::vector<std::string> dirs;  // relative, '\'-separated, parents first
  std::vector<InstallerFile> files;
};

// Every directory below `root` (empty ones too) and every regular file, each list sorted by
// its relative path, so that parents come before their children and equal folders give equal
// packages. Paths stay in the bytes the file system gives: UTF-8. Throws InputError, before
// anything is written, for a name that is not UTF-8 or that Windows cannot hold (see
// WindowsNameProblem), a special file, or a path too long to install.
void ScanInstallerTree(const std::string& root, InstallerScriptSpec* plan);

// The script bytes. Throws InputError for a text with a NUL or not in UTF-8, a command longer
// than 127 characters, or unknown flags.
std::vector<uint8_t> EncodeInstallerScript(const InstallerScriptSpec& plan);
