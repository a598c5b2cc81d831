/*
 * Translates installer settings from a TOML project file and back, with the kKeys table driving
 * both directions. ReadProjectFile looks up each parsed key in the table, and the row's kind picks
 * the type check and the setting written; FormatProjectFile walks the same rows and writes the
 * settings that hold a value. A key missing from the file leaves its optional empty, so a later
 * overlay can tell "not given" from "given as false or empty". The code page and ui values pass
 * through ParseCodePage and ParseUi, and a ToolError from either is thrown again as an InputError
 * with file, line and key in front.
 */
#include "tools/tarnpkg/installer_project.h"

#include <cstdio>

#include <toml++/toml.h>

#include "tools/tarnpkg/file_io.h"
#include "tools/tarnpkg/tool_error.h"

namespace {

// kPath differs from kText only when reading: an empty path is refused and a relative one gets the
// project file's directory in front. When writing, both are plain TOML strings.
enum class Kind { kText, kPath, kBool, kCodePage, kShortcuts, kUi };

// One row per key; `text` or `flag` points at the setting for the kinds that use one.
struct ProjectKey {
  const char* name;
  Kind kind;
  // Both pointers are null for kCodePage and kShortcuts, whose cases name their setting directly.
  // The other kinds dereference theirs unchecked, so a row must fill the one its kind uses.
  std::optional<std::string> InstallerSettings::*text;
  std::optional<bool> InstallerSettings::*flag;
};

// Row order is the order of keys in a written project file and in the "known:" list of the
// unknown-key message. A new key of an existing kind needs only a row. "run" and "display-icon"
// are kText although they may look like paths: kPath would put the project file's directory in
// front of them.
const ProjectKey kKeys[] = {
    {"folder", Kind::kPath, &InstallerSettings::folder, nullptr},
    {"output", Kind::kPath, &InstallerSettings::output, nullptr},
    {"title", Kind::kText, &InstallerSettings::title, nullptr},
    {"codepage", Kind::kCodePage, nullptr, nullptr},
    {"default-dir", Kind::kText, &InstallerSettings::defaultDir, nullptr},
    {"run", Kind::kText, &InstallerSettings::run, nullptr},
    {"restart", Kind::kBool, nullptr, &InstallerSettings::restart},
    {"app-id", Kind::kText, &InstallerSettings::appId, nullptr},
    {"version", Kind::kText, &InstallerSettings::version, nullptr},
    {"publisher", Kind::kText, &InstallerSettings::publisher, nullptr},
    {"description", Kind::kText, &InstallerSettings::description, nullptr},
    {"copyright", Kind::kText, &InstallerSettings::copyright, nullptr},
    {"icon", Kind::kPath, &InstallerSettings::icon, nullptr},
    {"shortcuts", Kind::kShortcuts, nullptr, nullptr},
    {"display-icon", Kind::kText, &InstallerSettings::displayIcon, nullptr},
    {"uninstall", Kind::kBool, nullptr, &InstallerSettings::uninstall},
    {"background", Kind::kBool, nullptr, &InstallerSettings::background},
    {"ui", Kind::kUi, &InstallerSettings::ui, nullptr},
    {"license", Kind::kPath, &InstallerSettings::license, nullptr},
    {"messages", Kind::kPath, &InstallerSettings::messages, nullptr},
    {"per-user", Kind::kBool, nullptr, &InstallerSettings::perUser},
    {"allow-root", Kind::kBool, nullptr, &InstallerSettings::allowRoot},
    {"bitmap", Kind::kPath, &InstallerSettings::bitmap, nullptr},
    {"launcher", Kind::kPath, &InstallerSettings::launcher, nullptr},
    {"engine", Kind::kPath, &InstallerSettings::engine, nullptr},
};

// Completes the message "must be X, not Y" with the expected type; TypeText supplies the type
// found.
const char* KindText(Kind kind) {
  switch (kind) {
    case Kind::kText: return "a string";
    case Kind::kPath: return "a string (a path)";
    case Kind::kBool: return "true or false";
    case Kind::kCodePage: return "an integer (a code page)";
    case Kind::kShortcuts: return "an array of strings (NAME=RELATIVE\\PATH)";
    case Kind::kUi: return "a string (progress or wizard)";
  }
  return "";
}

const char* TypeText(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

// Both slash styles and drive letters count on every platform. "C:dist" passes as absolute too,
// because only the letter and the colon are tested, so it is left without a prefix.
bool IsAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 2 && path[1] == ':' &&
          ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')));
}

// A TOML string: literal ('...') when it can be, which keeps Windows paths readable.
std::string TomlString(const std::string& text) {
  // A literal string has no escapes, so a single quote or a control character other than tab
  // forces the quoted form. The unsigned loop variable keeps UTF-8 bytes from 0x80 up from
  // comparing as negative and being taken for control characters. For example, bin\tide.exe stays
  // 'bin\tide.exe' with its backslash single.
  bool literal = text.find('\'') == std::string::npos;
  for (unsigned char c : text) literal = literal && (c >= 0x20 || c == '\t') && c != 0x7F;
  if (literal) return "'" + text + "'";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

InstallerSettings ReadProjectFile(const std::string& path) {
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  const std::string text(bytes.begin(), bytes.end());
  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw InputError(path + ":" + std::to_string(e.source().begin.line) + ": " +
                     std::string(e.description()));
  }
  // Joined below by plain concatenation, so it has to bring its own trailing separator: with
  // "conf/" as the base, folder = "dist" becomes "conf/dist".
  const std::string base = DirectoryPart(path);
  InstallerSettings settings;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    const std::string where = path + ":" + std::to_string(node.source().begin.line) + ": key '" + name + "'";
    const ProjectKey* row = nullptr;
    for (const ProjectKey& k : kKeys)
      if (name == k.name) row = &k;
    if (!row) {
      std::string known;
      for (const ProjectKey& k : kKeys) known += (known.empty() ? "" : ", ") + std::string(k.name);
      throw InputError(where + ": unknown key (known: " + known + ")");
    }
    // Builds the error and leaves the throw to the caller. It reads row, so it may be used only
    // after the unknown-key check. Shortcuts pass the offending element, so the message names that
    // element's type and not "an array".
    auto wrongType = [&](const toml::node& n) {
      return InputError(where + ": must be " + KindText(row->kind) + ", not " + TypeText(n.type()));
    };
    switch (row->kind) {
      case Kind::kText:
      case Kind::kPath: {
        const auto* value = node.as_string();
        if (!value) throw wrongType(node);
        std::string v = value->get();
        if (row->kind == Kind::kPath) {
          if (v.empty()) throw InputError(where + ": the path is empty");
          if (!IsAbsolute(v)) v = base + v;
        }
        settings.*(row->text) = v;
        break;
      }
      case Kind::kBool:
        if (!node.as_boolean()) throw wrongType(node);
        settings.*(row->flag) = node.as_boolean()->get();
        break;
      case Kind::kCodePage:
        if (!node.as_integer()) throw wrongType(node);
        try {
          // The integer goes to the parser as decimal text, so its full 64-bit value is judged
          // before anything narrows it to int.
          settings.codePage = ParseCodePage(std::to_string(node.as_integer()->get()));
        } catch (const ToolError& e) {
          throw InputError(where + ": " + e.what());
        }
        break;
      case Kind::kUi:
        if (!node.as_string()) throw wrongType(node);
        try {
          settings.ui = ParseUi(node.as_string()->get());
        } catch (const ToolError& e) {
          throw InputError(where + ": " + e.what());
        }
        break;
      case Kind::kShortcuts: {
        const toml::array* list = node.as_array();
        if (!list) throw wrongType(node);
        // Created before the loop so that an empty array gives a list that is present but empty,
        // which replaces another list when settings are overlaid.
        settings.shortcuts.emplace();
        for (const toml::node& item : *list) {
          if (!item.as_string()) throw wrongType(item);
          settings.shortcuts->push_back(item.as_string()->get());
        }
        break;
      }
    }
  }
  return settings;
}

std::string FormatProjectFile(const InstallerSettings& s) {
  std::string text =
      "# tarnpkg installer project file (tarnpkg installer --config FILE).\n"
      "# Paths are relative to this file's directory. Options on the command line override it.\n";
  for (const ProjectKey& k : kKeys) {
    // Stays empty only for a setting that is not given: an empty string is written as '' and an
    // empty list as [], so both still get their line.
    std::string value;
    switch (k.kind) {
      case Kind::kText:
      case Kind::kPath:
      case Kind::kUi:
        if (s.*(k.text)) value = TomlString(*(s.*(k.text)));
        break;
      case Kind::kBool:
        if (s.*(k.flag)) value = *(s.*(k.flag)) ? "true" : "false";
        break;
      case Kind::kCodePage:
        if (s.codePage) value = std::to_string(*s.codePage);
        break;
      case Kind::kShortcuts:
        if (s.shortcuts) {
          value = "[";
          for (size_t i = 0; i < s.shortcuts->size(); ++i)
            value += (i ? ", " : "") + TomlString((*s.shortcuts)[i]);
          value += "]";
        }
        break;
    }
    if (!value.empty()) text += std::string(k.name) + " = " + value + "\n";
  }
  return text;
}
