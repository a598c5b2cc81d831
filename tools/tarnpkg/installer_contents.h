// What an installer package's script says about the package: raw file entries keep their
// sizes only there, and their names (the paths the engine installs them under) too. With
// them the readers walk, check and extract an installer package whole, without a size table.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/host/platform.h"
#include "tools/tarnpkg/size_table.h"

struct InstallerContents {
  // Entry index (3, 4, ...) -> stored and uncompressed size, and the path with '/' between
  // its parts, byte for byte as the script holds it.
  std::map<int, SizeTableRow> files;
  std::vector<std::string> dirs;  // the script's directories, '/'-separated, parents first
};

// Reads the script entry through the launcher's extractor and the installer engine's own
// script reader. Nothing when the package has no sound script entry or its script is not
// an installer's; the readers then walk the package as they would any other.
// Throws InputError, naming `package` and the record, for an installer script whose paths
// could lead out of the target (empty, absolute, a drive, "." or ".." parts) or hold a name
// Windows cannot, and for an app id that cannot name the registration key.
std::optional<InstallerContents> ReadInstallerContents(HFILE file, uint32_t overlayOffset,
                                                      const std::string& package);
