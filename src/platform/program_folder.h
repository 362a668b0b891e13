#pragma once

#include <string>

// The folder that holds the running executable, ending in '/'. The bytes of the path exactly as the
// file system has them: a folder name that is not valid UTF-8 (an archive unpacked from another code
// page) must still lead back to the same folder, so the path never passes through a text conversion.
std::string program_folder();
