// Executables that carry a program: the interpreter, a zip archive of the program's
// files, the entry file's name and a 20-byte trailer (name length, archive length,
// "VEMOSFX1"). At start-up the interpreter looks for the trailer at the end of its own
// file and, when it is there, runs the entry file from the archive and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace vemo {

inline constexpr std::string_view kBundleMagic = "VEMOSFX1";
inline constexpr size_t kBundleTrailerSize = 20;

struct BundlePayload {
  std::string archive;
  std::string entry;
};

// The running executable as this process can always open it, even once its file was
// moved or replaced.
inline constexpr const char* kSelfExe = "/proc/self/exe";

// The path of the running executable, or the system's error text.
Expected<std::string> current_executable_path();

// The trailer, name and archive of the running executable; none for a plain interpreter
// (a file that does not end in the magic, or cannot be read). A file that ends in the
// magic but whose trailer does not fit it, or names its entry in bytes that are not
// UTF-8, is a damaged bundle: the error says what is wrong. Reads nothing else of the
// file.
Expected<std::optional<BundlePayload>> read_bundle_trailer();
// The same for any file.
Expected<std::optional<BundlePayload>> read_bundle_trailer_of(const std::string& path);

// The bytes that follow the interpreter: archive, entry name, the two lengths, the magic.
std::string bundle_tail(std::string_view archive, std::string_view entry);

struct BundleContents {
  std::vector<std::pair<std::string, std::string>> files;  // (safe name, contents)
  std::vector<std::pair<std::string, std::string>> links;  // (safe name, the safe name it leads to)
};

// Every file and symbolic link of the archive, later entries replacing earlier ones of the
// same name. Refuses unsafe names, links that lead out of the archive, and archives that
// unpack beyond `limit`.
Expected<BundleContents> unpack_bundle(std::string_view archive, uint64_t limit);

// Unpacks the archive and installs the process's bundle file table with its links.
Expected<bool> load_bundle(std::string_view archive);

// Runs the executable's program when it carries one, and ends the process with its exit
// status; reports a damaged bundle and exits 1. Returns for a plain interpreter.
void run_bundle_if_present(std::vector<std::string> args);

// Runs the entry file of the bundle with `args` as the script's arguments; answers the
// exit status.
int run_bundle(const BundlePayload& payload, std::vector<std::string> args);

}  // namespace vemo
