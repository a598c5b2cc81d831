// Crafts installer packages that tarnpkg build would refuse to write: a script whose paths
// are given byte for byte (".." parts, absolute and drive paths, empty parts), with sound
// entries, sizes and CRCs around it, so that a reader or the engine meets nothing else wrong.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/package_fixture.h"
#include "tools/tarnpkg/installer_script.h"
#include "tools/tarnpkg/package_writer.h"

namespace fixture {

struct CraftedFile {
  std::string path;  // as the script holds it, '\'-separated, not checked
  std::vector<uint8_t> content;
};

// The package bytes: fake launcher, default header, no bitmap, the script, an engine of
// mixed bytes, one raw entry per file. The script is encoded with a harmless placeholder of
// the same length for each path, which is then overwritten with the path itself.
inline std::vector<uint8_t> CraftInstallerPackage(const std::vector<std::string>& dirs,
                                                  const std::vector<CraftedFile>& files,
                                                  const std::string& appId = "crafted") {
  static const char kFill[] = "#$%&'()+,;=@[]^_`{}~";
  InstallerScriptSpec script;
  script.product = "Crafted";
  script.defaultTarget = "%ProgramFiles%\\Crafted";
  script.appId = std::string(appId.size(), '!');
  std::vector<std::pair<std::string, std::string>> patches = {{script.appId, appId}};
  auto placeholder = [&](const std::string& path) {
    std::string fill(path.size(), kFill[patches.size() % (sizeof kFill - 1)]);
    patches.emplace_back(fill, path);
    return fill;
  };
  for (const std::string& dir : dirs) script.dirs.push_back(placeholder(dir));
  for (const CraftedFile& file : files) script.files.push_back({placeholder(file.path), "", 0, 0, 0});

  PackageSpec plan;
  plan.launcher = FakeLauncher();
  plan.header.flags = 0;  // raw entries, as build --installer writes them
  plan.engine = EntrySource{"", MixedBytes(3000, 7)};
  for (const CraftedFile& file : files) plan.further.push_back(EntrySource{"", file.content});
  auto encode = [&] {
    std::vector<uint8_t> bytes = EncodeInstallerScript(script);
    for (const auto& [fill, text] : patches) {
      std::string needle = fill + '\0';
      auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
      if (at == bytes.end()) std::abort();
      std::copy(text.begin(), text.end(), at);
    }
    return bytes;
  };
  plan.script.data = encode();
  BuiltPackage first = BuildPackage(plan);  // learns each file's stored size and CRC
  for (size_t i = 0; i < files.size(); ++i) {
    script.files[i].storedSize = first.entries[3 + i].storedSize;
    script.files[i].size = first.entries[3 + i].uncompressedSize;
    script.files[i].crc = first.entries[3 + i].crc;
  }
  plan.script.data = encode();
  return BuildPackage(plan).bytes;
}

}  // namespace fixture
