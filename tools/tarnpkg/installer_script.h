// The installer engine's script (format: engines/installer/script_format.h) and the folder
// scan that feeds it: which directories and files an installer package carries, in the order
// the engine installs them.
#pragma once

#include <cstdint>
#include <optional>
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
  std::string displayIcon;        // relative path of one of the files, or "" (uninstall.exe)
  std::vector<std::string> dirs;  // relative, '\'-separated, parents first
  std::vector<InstallerFile> files;
  std::vector<InstallerShortcut> shortcuts;
  std::optional<std::string> license;  // the licence page's text (LicenseText): kScriptLicense
  std::vector<std::string> messages;   // none, or one per text (MessageTexts): kScriptMessages
};

// "" when `path`, '\'-separated, is one the engine may make below its target, else why not:
// empty, absolute, a drive, an empty, "." or ".." part, or a part Windows cannot hold as a
// name (WindowsNameProblem). The encoder and every reader of a script judge paths by it.
std::string ScriptPathProblem(const std::string& path);

// A name as Windows compares names on NTFS: every character mapped by Unicode's simple
// upper-case mapping (glibc's towupper in C.UTF-8: all of Unicode, not only ASCII). Two
// names with equal keys are one name to Windows. The name must be valid UTF-8.
std::u32string FoldedName(const std::string& utf8);

// The registration key's name made from a title: without the characters a name cannot hold
// (WindowsNameProblem's reserved ones and control characters) and without trailing dots and
// spaces. Empty when nothing is left.
std::string AppIdFromTitle(const std::string& title);
// "" when `appId` can name the registration key, else why not: as for a folder name
// (WindowsNameProblem), and at most 255 characters.
std::string AppIdProblem(const std::string& appId);

// Fills the plan's product name, default target and app id from the options given (each may
// be absent) and the folder installed. The title defaults to the folder's own name, its
// links and "." and ".." resolved ("dist/.." takes the parent's name); the target to
// %ProgramFiles%\TITLE (with kScriptPerUser in plan->flags %LOCALAPPDATA%\Programs\TITLE), the app id to AppIdFromTitle(title). Throws InputError for a title
// that cannot name a folder where it does (the default target, the shortcuts' folder) or an
// app id that cannot name the key. Returns a warning for the author, or "": an app id taken
// from the title is shared by every product of that title.
std::string NameInstaller(const std::string& folder, const std::optional<std::string>& title,
                          const std::optional<std::string>& appId,
                          const std::optional<std::string>& defaultDir, bool shortcutFolder,
                          InstallerScriptSpec* plan);
// Parses "NAME=RELATIVE\PATH" ('/' taken for '\') and checks it against the scanned files of
// `plan`: the name must be one Windows can hold, the path one of the files, the name unique.
// Throws InputError.
InstallerShortcut ParseShortcut(const std::string& text, const InstallerScriptSpec& plan);
// `path` ('/' taken for '\') as the file of `plan` it names; throws InputError, beginning
// with `what`, when it is none of the scanned files.
std::string InstalledFile(const std::string& path, const InstallerScriptSpec& plan,
                          const std::string& what);

// Every directory below `root` (empty ones too) and every regular file, each list sorted by
// its relative path, so that parents come before their children and equal folders give equal
// packages. Paths stay in the bytes the file system gives: UTF-8. A link is installed under
// its own name with what it points at (a file's content, a directory's tree) when that lies
// inside `root`. Throws InputError, before anything is written, for a name that is not UTF-8
// or that Windows cannot hold (see WindowsNameProblem), two names Windows folds to one
// (FoldedName), a link that points outside `root`, nowhere, or at a directory it lies in, a
// special file, or a path too long to install.
void ScanInstallerTree(const std::string& root, InstallerScriptSpec* plan);

// The script bytes, with kScriptLicense when the plan has a licence and kScriptMessages when
// it has messages. Throws InputError for a
// text with a NUL or not in UTF-8, a command longer than 127 characters, an empty app id, an
// empty licence or one longer than kMaxLicense, messages not kScriptMessageCount, or unknown
// flags.
std::vector<uint8_t> EncodeInstallerScript(const InstallerScriptSpec& plan);
