#pragma once

// One process at a time owns the data folder. Two processes that each keep their own session
// list would overwrite each other's sessions.json, so every process that writes the folder
// (the window and --stdio) takes this lock first and holds it until it exits.

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "engine/pty.hpp"

namespace pavora::engine {

inline constexpr const char* kDataLockFile = "pavora.lock";

// Held for the life of the process: the lock goes with the descriptor (closed at exit, and
// never inherited by terminals, whose children close every other descriptor).
struct DataFolderLock {
  pty::Fd fd;
};

// Creates the folder when missing and takes an exclusive lock on <dir>/pavora.lock, writing this
// process's id into the file. A holder has up to `wait` to let go (a Pavora that is quitting
// still flushes its list and ends its terminals). When it still holds the lock, returns a
// message for the user naming the folder and, when known, the holder's process id; nothing in
// the folder is changed then. Blocks the calling thread for at most `wait`.
std::variant<DataFolderLock, std::string> lock_data_folder(
    const std::filesystem::path& dir,
    std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// Whether another process holds the data folder's lock at this moment. Creates nothing and
// takes nothing: a launch asks this to guess, before it knows whether it will run, if it would
// be refused or hand over. Whether it may write the folder is only ever lock_data_folder's to say.
bool data_folder_in_use(const std::filesystem::path& dir);

}  // namespace pavora::engine
