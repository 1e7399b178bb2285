// A program built against the installed library, as its users build theirs:
//   consumer PACKAGE PATH   mounts PACKAGE and writes the file PATH inside it to standard output.
#include <kyrrel/vfs.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer PACKAGE PATH\n");
    return 2;
  }
  VFS* vfs = CreateVFS();
  if (vfs == nullptr || !vfs->Init(1 << 20)) return 1;
  int status = 1;
  if (vfs->Mount(argv[1], "\\pkg", nullptr, 0, true) != VFS_INVALID_HANDLE_VALUE) {
    const uint32_t file = vfs->OpenFile((std::string("\\pkg\\") + argv[2]).c_str());
    if (file != VFS_INVALID_HANDLE_VALUE) {
      char buffer[4096];
      uint32_t read = 0;
      status = 0;
      while (vfs->ReadFile(file, buffer, sizeof buffer, &read) && read > 0) std::fwrite(buffer, 1, read, stdout);
      vfs->CloseFile(file);
    }
  }
  if (status != 0) std::fprintf(stderr, "consumer: library error %u\n", vfs->GetErrorCode());
  vfs->Uninit();
  ReleaseVFS(vfs);
  return status;
}
