/*
 * Turns the numeric error codes of the library into text for people. One table, built on first use
 * and not changed afterwards, gives each listed code a meaning and an advice. ErrorMeaning and
 * ErrorAdvice look a code up in it, DescribeCode joins the caller's words, the number and the
 * meaning, and DescribeFailure adds the advice if there is one. A code that is not in the table
 * still gives a message with its number, so callers can pass on what GetErrorCode returns without
 * checking it first.
 */
#include "libraryerrors.h"

#include <map>

#include "kyrrel/vfs.h"

namespace kyrrel_tool {
namespace {

// Both pointers refer to string literals, so they stay valid for the whole run and nothing has to
// free them. Where there is no advice the text must be "" and not null, because ErrorAdvice makes
// a std::string from it.
struct ErrorText {
  const char* meaning;
  const char* advice;
};

// The form of the texts matters. A meaning is a phrase without a full stop, because DescribeCode
// puts it in brackets within a sentence; an advice is one or more whole sentences with their full
// stops, because DescribeFailure places it behind that sentence. The codes are the keys of a map,
// so if two entries had the same code, one would be dropped without a message. Forgetting a new
// code does not break the build either: it simply shows up as "unknown error".
const std::map<uint32_t, ErrorText>& Texts() {
  static const std::map<uint32_t, ErrorText> texts = {
      {VFS_ERROR_NONE, {"no error", ""}},
      {VFS_ERROR_INVALID_ARGUMENT, {"invalid argument, or a handle that names nothing", "Check the paths given."}},
      {VFS_ERROR_WRONG_KEY, {"wrong package key",
                             "Give the key the package was made with (--key-file or --key-env)."}},
      {VFS_ERROR_CREATE_FILE, {"a file cannot be created", "Check that the folder exists and is writable."}},
      {VFS_ERROR_OPEN_FILE, {"a file cannot be opened",
                             "Check that it exists and is readable, and that no other program is writing it."}},
      {VFS_ERROR_READ, {"read failed or came back short", "The file may be cut short or the disk failing; run kyrrel verify."}},
      {VFS_ERROR_WRITE, {"write failed or came back short", "Check the free space of the disk."}},
      {VFS_ERROR_SEEK, {"seek failed", ""}},
      {VFS_ERROR_TRUNCATE, {"truncation failed", "Check the free space and permissions of the disk."}},
      {VFS_ERROR_FLUSH, {"flush to disk failed", "Check the disk."}},
      {VFS_ERROR_GET_ATTRIBUTES, {"attributes cannot be read", ""}},
      {VFS_ERROR_DELETE, {"a file or folder cannot be deleted or replaced", "Check the permissions of its folder."}},
      {VFS_ERROR_SET_ATTRIBUTES, {"attributes cannot be set", ""}},
      {VFS_ERROR_CLOSE_FILE, {"a file cannot be closed", ""}},
      {VFS_ERROR_NOT_SUPPORTED_IN_ZIP, {"not supported on a package inside a zip archive",
                                        "Extract the package from the archive first."}},
      {VFS_ERROR_BAD_MAGIC, {"not a package, or its header is damaged", "Run kyrrel verify on it."}},
      {VFS_ERROR_NO_FILTER, {"no filter with that id", ""}},
      {VFS_ERROR_BAD_FDT_RECORD_SIZE, {"damaged file table (bad record size)", "Run kyrrel verify on it."}},
      {VFS_ERROR_FDT_CRC, {"damaged file table (record checksum mismatch)", "Run kyrrel verify on it."}},
      {VFS_ERROR_FDT_NAME_INDEX, {"damaged file table (record names no name)", "Run kyrrel verify on it."}},
      {VFS_ERROR_DUPLICATE_PATH, {"damaged file table (a path twice)", "Run kyrrel verify on it."}},
      {VFS_ERROR_BAD_BLOCK_TAG, {"damaged data block", "Run kyrrel verify on it."}},
      {VFS_ERROR_ALREADY_EXISTS, {"already exists", "Choose another name, or remove the existing one first."}},
      {VFS_ERROR_CREATE_UUID, {"a package identity cannot be made", ""}},
      {VFS_ERROR_ZIP_WRITE_MODE, {"a package inside a zip archive cannot be changed",
                                  "Extract the package from the archive first."}},
      {VFS_ERROR_REPAIRED, {"the package was damaged and has been repaired from its backup", ""}},
      {VFS_ERROR_DAMAGED, {"the package is damaged and cannot be repaired",
                           "Its backup file is missing or incomplete; restore the package from a copy."}},
      {VFS_ERROR_MEMORY, {"out of memory", ""}},
      {VFS_ERROR_PARENT_MISSING, {"parent folder missing", ""}},
      {VFS_ERROR_PARENT_IS_FILE, {"parent path is a file", "A file of that name is in the way."}},
      {VFS_ERROR_DELETE_ROOT, {"the root folder cannot be deleted", ""}},
      {VFS_ERROR_DIRECTORY_NOT_EMPTY, {"folder not empty", ""}},
      {VFS_ERROR_FILE_HAS_DATA, {"the file already has data", ""}},
      {VFS_ERROR_UNSUPPORTED_VERSION, {"unsupported package version",
                                       "A version-1 package must be upgraded first: kyrrel upgrade."}},
      {VFS_ERROR_V1_HEAD_TAG, {"damaged version-1 file table (head tag)", ""}},
      {VFS_ERROR_V1_TAIL_TAG, {"damaged version-1 file table (tail tag)", ""}},
      {VFS_ERROR_V1_ZERO_SIZE, {"damaged version-1 file table (zero size)", ""}},
      {VFS_ERROR_V1_PATH, {"damaged version-1 file table (a path cannot be resolved)", ""}},
      {VFS_ERROR_V1_BLOCK_TAG, {"damaged version-1 data block", ""}},
      {VFS_ERROR_ALREADY_INITED, {"instance already initialised", ""}},
      {VFS_ERROR_NOT_INITED, {"instance not initialised", ""}},
      {VFS_ERROR_NOT_FOUND, {"not found", "Check the path; kyrrel ls lists what the package holds."}},
      {VFS_ERROR_ZIP_OPEN, {"the zip archive cannot be opened", ""}},
      {VFS_ERROR_ZIP_ENTRY_MISSING, {"the package is not in the zip archive", ""}},
      {VFS_ERROR_ZIP_ENTRY_OPEN, {"the package inside the zip archive cannot be opened", ""}},
      {VFS_ERROR_ZIP_ENTRY_COMPRESSED, {"the package inside the zip archive is compressed",
                                        "Store it in the archive without compression."}},
      {VFS_ERROR_AES_KEY, {"the key cannot be set up", ""}},
      {VFS_ERROR_FILTER_INPUT, {"damaged data (filter input)", "Run kyrrel verify on it."}},
      {VFS_ERROR_LZMA_ENCODE, {"LZMA compression failed", ""}},
      {VFS_ERROR_LZMA_DECODE, {"damaged LZMA data", "Run kyrrel verify on it."}},
      {VFS_ERROR_FILTER_OUTPUT_SIZE, {"damaged data (decoded size differs)", "Run kyrrel verify on it."}},
      {VFS_ERROR_LZMA_SIZE, {"damaged LZMA data (size)", "Run kyrrel verify on it."}},
      {VFS_ERROR_LZMA_HEADER, {"damaged LZMA data (header)", "Run kyrrel verify on it."}},
      {VFS_ERROR_ZLIB_BOUND, {"zlib cannot size its output", ""}},
      {VFS_ERROR_ZLIB_ENCODE, {"zlib compression failed", ""}},
      {VFS_ERROR_ZLIB_DECODE, {"damaged zlib data", "Run kyrrel verify on it."}},
      {VFS_ERROR_CODER_SEED, {"bad name-coder alphabet", ""}},
      {VFS_ERROR_CODER_ENCODE, {"name coding failed", ""}},
      {VFS_ERROR_CODER_DECODE, {"damaged coded names", ""}},
      {VFS_ERROR_NAME_TOO_LONG,
       {"a path that is too long (510 bytes at most) or, in a package being opened, a stored name that is not a clean path",
        "Use a shorter path; a package refused for its names is damaged: run kyrrel verify on it."}},
      {VFS_ERROR_IS_DIRECTORY, {"a folder where a file is needed", ""}},
      {VFS_ERROR_NOT_A_DIRECTORY, {"not a folder", ""}},
      {VFS_ERROR_LOADER_START, {"the preload thread cannot start", ""}},
      {VFS_ERROR_LOADER_STOP, {"the preload thread cannot stop", ""}},
      {VFS_ERROR_ALREADY_MOUNTED, {"already mounted for writing", "Another use of the package is still open."}},
      {VFS_ERROR_READ_ONLY, {"mounted read-only", ""}},
      {VFS_ERROR_NOT_A_PACKAGE, {"not a package", ""}},
      {VFS_ERROR_FILE_SET_DAMAGED, {"damaged file-set file", "Delete it; it is written again the next time."}},
      {VFS_ERROR_CURRENT_DIRECTORY, {"the current folder cannot be read", ""}},
      {VFS_ERROR_TARGET_IS_DIRECTORY, {"the target exists and is a folder", ""}},
      {VFS_ERROR_TARGET_IS_FILE, {"the target exists and is a file", ""}},
  };
  // The table is static, so the reference stays valid after the return and a lookup copies
  // nothing. Its first use builds it, and the language makes that step happen once even when
  // threads arrive together.
  return texts;
}

}  // namespace

std::string ErrorMeaning(uint32_t code) {
  const auto it = Texts().find(code);
  // The end iterator must not be read, so a missing code is handled before it->second is touched.
  // The fallback has the same form as a meaning in the table and fits the brackets of
  // DescribeCode.
  return it == Texts().end() ? "unknown error" : it->second.meaning;
}

// An empty result has two causes: the code is not listed, or it is listed with no advice.
// DescribeFailure treats both alike, and a caller who must tell them apart cannot do so from this
// result.
std::string ErrorAdvice(uint32_t code) {
  const auto it = Texts().find(code);
  return it == Texts().end() ? "" : it->second.advice;
}

// The caller's words come first and should end without punctuation, since a colon follows them.
// For "cannot open it in the package" and the code N of VFS_ERROR_NOT_FOUND the result is "cannot
// open it in the package: error N (not found)." The number is kept so that an unknown code can
// still be identified.
std::string DescribeCode(const std::string& what, uint32_t code) {
  return what + ": error " + std::to_string(code) + " (" + ErrorMeaning(code) + ").";
}

// Continues the example of DescribeCode with "Check the path; kyrrel ls lists what the package
// holds." Extract uses this for files it cannot open or read in the package.
std::string DescribeFailure(const std::string& what, uint32_t code) {
  std::string text = DescribeCode(what, code);
  const std::string advice = ErrorAdvice(code);
  // The separating space is added together with the advice, so a message without one does not end
  // in a stray space.
  if (!advice.empty()) text += " " + advice;
  return text;
}

}  // namespace kyrrel_tool
