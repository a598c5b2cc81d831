// Every text the installer's pages show, in one table keyed by TextId. English is built in;
// each text is UTF-8 and may hold "%s", which the page replaces by its one argument (the
// product's name, a size, a folder). A later table from the package may replace any entry by
// its key (kTextKeys, docs/installer.md lists them).
#pragma once

#include <windows.h>

enum TextId {
  kTextCaption,          // window caption: "%s Setup"
  kTextWelcomeHeading,
  kTextWelcomeBody,      // %s: product and version
  kTextWelcomePublisher, // %s: publisher
  kTextWelcomeNext,
  kTextFolderHeading,
  kTextFolderBody,       // %s: product
  kTextFolderLabel,
  kTextFolderBrowse,
  kTextFolderBrowseTitle,
  kTextFolderNeeded,     // %s: a size
  kTextFolderFree,       // %s: a size
  kTextFolderNoSpace,
  kTextProgressHeading,
  kTextProgressBody,     // %s: product
  kTextFinishHeading,
  kTextFinishBody,       // %s: product
  kTextFinishStart,      // %s: product
  kTextBack,
  kTextNext,
  kTextInstall,
  kTextFinish,
  kTextCancel,
  kTextLeaveAsk,         // %s: product
  kTextCancelAsk,
  // Uninstaller
  kTextUninstallCaption,      // %s: product
  kTextUninstallHeading,      // %s: product
  kTextUninstallBody,         // %s: product
  kTextUninstallFolder,
  kTextUninstallButton,
  kTextRemovingHeading,
  kTextRemovingBody,          // %s: product
  kTextRemovedHeading,
  kTextRemovedBody,           // %s: product
  kTextRemovedPartHeading,
  kTextRemovedPartBody,       // %s: product
  kTextCount,
};

// The text of `id` with each "%s" replaced by `arg`, into `out` (`capacity` units), cut to
// fit; returns `out`.
WCHAR* FormatText(WCHAR* out, int capacity, TextId id, const WCHAR* arg);
