// What a package tells Windows about the product it installs: a version resource (the
// strings Explorer's properties, the elevation prompt and the task list show) and the icon
// the package file shows, both written into the launcher image's resources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tarnpkg/pe_resources.h"

// The launcher's icon group, the one its window class loads.
enum : uint16_t { kLauncherIconGroup = 108 };

// UTF-8 texts; an empty one is left out of the version resource.
struct ProductIdentity {
  std::string product;      // ProductName
  std::string version;      // ProductVersion and FileVersion; its leading numbers the fixed part
  std::string publisher;    // CompanyName
  std::string description;  // FileDescription
  std::string copyright;    // LegalCopyright
};

// The four 16-bit parts of the fixed version: the leading "N.N.N.N" of `version` (fewer
// parts are followed by zeros; anything from the first character that continues no part,
// or a part past 65,535, ends the numbers: "2.1-beta" is 2.1.0.0).
uint64_t FixedVersion(const std::string& version);

// The VS_VERSIONINFO block: fixed part, one string table (US English, UTF-16), and the
// translation it names. Throws InputError for a text that is not valid UTF-8 or holds NUL.
std::vector<uint8_t> VersionResource(const ProductIdentity& identity);

// Replaces the icon group `group` of `tree` by the images of the .ico file `ico` (read from
// `path`): the group's old images go (unless another group shows them too), the new ones take
// the lowest free icon numbers, in the group's language (US English if it had none). Throws
// InputError, naming `path`, for a file that is not an icon file or whose images lie outside it.
void ReplaceIconGroup(ResourceTree* tree, uint16_t group, const std::vector<uint8_t>& ico,
                      const std::string& path);

// The identity as tarnpkg build and tarnpkg installer take it from their options; unset texts
// are left out of the version resource, except the description ("PRODUCT Setup").
struct IdentityOptions {
  std::optional<std::string> version, publisher, description, copyright;
  std::optional<std::string> icon;  // path of a .ico file; unset: the launcher's icon stays
};

// Reads the icon file and writes the identity of the product `product` into the launcher
// image `image` (read from `name`) with SetProductIdentity.
void WriteIdentityOptions(std::vector<uint8_t>* image, const std::string& product,
                          const IdentityOptions& options, const std::string& name);

// Writes `identity` as version resource 1 and, when given, `ico` as the launcher's icon
// group into the launcher image `image` (read from `name`), as a new resource section, and
// moves the image's built-in overlay offset to its new end.
void SetProductIdentity(std::vector<uint8_t>* image, const ProductIdentity& identity,
                        const std::optional<std::vector<uint8_t>>& ico,
                        const std::string& icoPath, const std::string& name);
