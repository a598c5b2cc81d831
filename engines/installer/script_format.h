// Byte map of the installer's script entry, the package's second launcher entry. The engine
// reads it in place from ScriptMemory (EntrySizes index 0 bytes); tarnpkg writes it. Nobody
// declares the format again.
//
//   offset  size  field
//        0     4  magic "TIS3"
//        4     4  flags, kScript* below
//        8     4  directory count D
//       12     4  file count F
//       16     4  shortcut count S
//       20     .  product name\0           (message-box caption, DisplayName, the
//                                            Start-menu folder of the shortcuts)
//              .  default target\0         (used without "/D="; %NAME% expands from the
//                                            environment, e.g. %ProgramFiles%\Product)
//              .  command\0                (run after a successful installation, or empty;
//                                            $INSTDIR becomes the target directory)
//              .  app id\0                 (name of the registration key, non-empty)
//              .  version\0                (DisplayVersion, or empty)
//              .  publisher\0              (Publisher, or empty)
//              .  display icon\0           (relative path of the file whose icon the list of
//                                            programs shows, DisplayIcon; empty: uninstall.exe)
//              .  D directory records      relative path\0, parents before children
//              .  F file records           storedSize u32, size u32, crc32 u32, relative path\0
//                                            (unaligned)
//              .  S shortcut records       name\0 (the .lnk's name without ".lnk"), relative
//                                            path\0 of the file it points at
//              .  licence\0                (kScriptLicense only: the licence page's text,
//                                            non-empty, lines ended by CRLF, at most
//                                            kMaxLicense bytes)
//              .  messages                 (kScriptMessages only: kScriptMessageCount
//                                            texts\0, one per text of the pages in the order
//                                            of text_table.inc; an empty one keeps the
//                                            English, another replaces it; each at most
//                                            kMaxMessageText UTF-16 units)
//   the script ends exactly behind the last of these. Without kScriptUninstaller the
//   engine writes no uninstaller, no registration key and no shortcuts.
//
// All numbers little-endian. Every string (texts, names, paths) is
// UTF-8, as the tool reads names from the file system and texts from its command line; the
// engine converts each to UTF-16 for the wide system calls and refuses a script with a string
// that is not valid UTF-8 before it writes anything. Paths are relative to the target
// directory, separated by '\', never empty, never absolute, without "." or ".." parts.
// The file entries follow the engine entry in the package in the order of the file records,
// back to back: record i occupies storedSize bytes of the package. In a package with entry
// records the file entries carry no name (n = 0), so that the engine knows where each stream
// starts without reading its record.
//
// The uninstaller is a package of its own: the installing package's launcher image (its
// certificate-table entry and checksum cleared), an overlay header, the installing package's
// bitmap entry, an uninstall list as its script entry (stored DEFLATE blocks: the engine has
// no compressor) and the installing package's engine entry, copied as they are. The same
// engine tells the two scripts apart by their magic. Byte map of the uninstall list:
//
//   offset  size  field
//        0     4  magic "TIU1"
//        4     4  flags, kUninstallAtRoot, kUninstallPerUser, kUninstallWizard and
//                 kUninstallMessages, each the bit of the script's kScriptAllowRoot,
//                 kScriptPerUser, kScriptWizard and kScriptMessages
//        8     4  record count N
//       12     .  product name\0           (caption, DisplayName)
//              .  app id\0                 (the registration key's name)
//              .  install location\0       (absolute path of the target directory)
//              .  N records                kind u8, absolute path\0
//              .  messages                 (kUninstallMessages only: the script's
//                                            kScriptMessageCount texts\0 as they are, for
//                                            the uninstaller's pages)
//   the list ends exactly behind the last record, or the last text.
//
// Record kinds (kUninstall* below): a file the installation wrote; a directory it created
// (listed parents before children, removed in reverse order and only once empty); a shortcut
// file; the registration key, written as "HKLM\..." or "HKCU\..." with the whole key path.
// Strings are UTF-8 like the script's. An installation over an earlier one of the same app id
// writes the union of the earlier list and its own, each record once.
#pragma once

#include <stdint.h>

enum : uint32_t {
  kScriptMagic = 0x33534954,       // "TIS3" read as a little-endian u32
  kScriptFixedSize = 20,           // magic, flags, counts
  kScriptFileFixedSize = 12,       // storedSize, size, crc32 ahead of the path
  kScriptRestart = 0x00000001,     // restart Windows after a successful installation
  kScriptUninstaller = 0x00000002, // write uninstall.exe, the registration key, the shortcuts
  kScriptAllowRoot = 0x00000004,   // the target may be a drive's root or a system folder
                                   // (tarnpkg --allow-root); refused otherwise
  kScriptPerUser = 0x00000008,     // installed for this user alone (tarnpkg --per-user): the
                                   // key in HKCU only, the user's Start menu; HKLM is neither
                                   // read nor written
  kScriptWizard = 0x00000010,      // a visible run shows the pages (tarnpkg: not --ui progress)
  kScriptLicense = 0x00000020,     // the licence text follows the shortcuts: the pages show it
                                   // and go on only once the user accepts it (--license)
  kScriptMessages = 0x00000040,    // the pages' texts follow: replacements of the English
                                   // (tarnpkg --messages)
  kScriptKnownFlags = kScriptRestart | kScriptUninstaller | kScriptAllowRoot | kScriptPerUser |
                      kScriptWizard | kScriptLicense | kScriptMessages,
};

// The licence's size at the most, in bytes of UTF-8 with CRLF line ends (so at most as many
// UTF-16 units): a long licence (the GPL's 35 KB) fits, and the engine keeps a buffer of it.
enum : uint32_t { kMaxLicense = 65535 };

// The messages: one text per line of text_table.inc, so that a script and the engine that
// reads it agree on the texts or the script is refused; each text in UTF-16 units at the most
// (the engine formats a text in a buffer of 512 units).
enum : uint32_t {
  kScriptMessageCount = 0
#define TARN_TEXT(id, key, english) +1
#include "engines/installer/text_table.inc"
#undef TARN_TEXT
  ,
  kMaxMessageText = 511,
};

// The longest relative path of a directory or file, in UTF-16 units. The engine makes every
// path below a target of at most MAX_PATH - 1 (259) units, in the "\\?\" form where it is
// long, and the system takes 32,767 units in that form: less the target and its '\', 6 units
// that a share's "\\?\UNC\server\..." form adds, and 12 for a backup's ".tarn-old-NN".
enum : uint32_t { kMaxRelativePath = 32767 - 259 - 1 - 6 - 12 };  // 32,489

// Text the command may hold for the target directory.
#define TARN_SCRIPT_INSTDIR "$INSTDIR"

// The uninstall list.
enum : uint32_t {
  kUninstallMagic = 0x31554954,  // "TIU1" read as a little-endian u32
  kUninstallFixedSize = 12,      // magic, flags, record count
  kUninstallAtRoot = 0x00000004, // the location may be a drive's root (kScriptAllowRoot)
  kUninstallPerUser = 0x00000008, // a per-user installation (kScriptPerUser): the list may
                                  // name only a key in HKCU and the user's Start menu
  kUninstallWizard = 0x00000010,  // installed by a package with pages (kScriptWizard): a
                                  // visible uninstall shows its pages too
  kUninstallMessages = 0x00000040, // the package's texts follow the records (kScriptMessages)
  kUninstallKnownFlags = kUninstallAtRoot | kUninstallPerUser | kUninstallWizard |
                         kUninstallMessages,
};
// The installer copies these bits from the script's flags into the list's.
enum : uint32_t {
  kUninstallScriptFlags = kScriptAllowRoot | kScriptPerUser | kScriptWizard | kScriptMessages
};
static_assert(uint32_t{kUninstallAtRoot} == kScriptAllowRoot &&
                  uint32_t{kUninstallPerUser} == kScriptPerUser &&
                  uint32_t{kUninstallWizard} == kScriptWizard &&
                  uint32_t{kUninstallMessages} == kScriptMessages, "");
enum : uint8_t {
  kUninstallFile = 1,        // a file the installation wrote
  kUninstallDirectory = 2,   // a directory it created: removed once empty
  kUninstallShortcut = 3,    // a shortcut (.lnk) it created
  kUninstallKey = 4,         // its registration key, "HKLM\\..." or "HKCU\\..."
};

// The uninstaller's name in the target directory.
#define TARN_UNINSTALLER_NAME "uninstall.exe"
