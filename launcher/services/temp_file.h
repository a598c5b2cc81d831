// Names a fresh temporary file for the engine.
#pragma once

// Fills path (at least MAX_PATH bytes) with the name of a new, empty "KRX" file in the
// temporary directory (or the Windows directory when there is none). When no unique name can
// be created, path is left empty.
void MakeTempFileName(char* path);
