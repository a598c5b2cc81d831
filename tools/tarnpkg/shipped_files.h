// Where tarnpkg finds the launcher image and the installer engine when the command line
// names none: in the Win32 tree $TARN_WIN32_DIR names; else beside tarnpkg itself, as an
// unpacked release or an installed package lays them out; else in the Win32 build tree this
// tarnpkg was configured with.
//
//   release, .deb      bin/tarnpkg   share/tarn/launcher.exe   share/tarn/installer.dll
//   Windows zip        tarnpkg.exe   launcher.exe              installer.dll
//   Win32 build tree                 launcher.exe              engines/installer.dll
#pragma once

#include <string>

enum class ShippedFile { kLauncher, kInstallerEngine };

// The path of `file`. Throws InputError naming every place looked at when none holds it.
std::string FindShippedFile(ShippedFile file);

// The directory of the running tarnpkg executable ("" when the system does not say).
std::string OwnDirectory();
