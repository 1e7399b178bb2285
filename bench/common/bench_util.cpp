#include "bench_util.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace bench {

double BestSeconds(int rounds, const std::function<void()>& work) {
  // Far above any real time, so the first round replaces it; with zero rounds it comes back
  // unchanged.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Alternated Alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& peer) {
  Alternated best;
  for (int i = 0; i < rounds; ++i) {
    best.ours = std::min(best.ours, ours());
    best.peer = std::min(best.peer, peer());
  }
  return best;
}

PageCount DropPageCache(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  // A file written moments ago is still dirty, and the kernel keeps dirty pages whatever
  // it is advised: without this, "dropped" rounds read from memory.
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return ResidentPages(path);
}

PageCount ResidentPages(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  PageCount count;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto size = static_cast<size_t>(st.st_size);
    const long pageSize = sysconf(_SC_PAGESIZE);
    count.pages = (size + pageSize - 1) / pageSize;
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping != MAP_FAILED) {
      std::vector<unsigned char> state(count.pages);
      if (mincore(mapping, size, state.data()) == 0) {
        for (const unsigned char page : state) count.resident += page & 1;
      }
      munmap(mapping, size);
    }
  }
  close(fd);
  return count;
}

ScratchFolder::ScratchFolder(const std::string& name) {
  path_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(std::random_device{}()));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // With an error_code the removal reports failure instead of throwing, which would end the
  // program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> GameLikeBytes(size_t size, uint64_t seed) {
  // Runs of repeated words mixed with noise: compressible, but not trivially.
  static const char* const kWords[] = {"texture", "mesh",  "vertex", "normal", "shader", "bone",
                                       "anim",    "frame", "light",  "sound",  "quest",  "item"};
  std::mt19937_64 random(seed);
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    // About one turn in three adds 8 noise bytes; the others add a word and one of four
    // separators, so "mesh" gives 5 bytes. The size checks cut the last piece, making the result
    // exactly size bytes long.
    if (random() % 3 == 0) {
      for (int i = 0; i < 8 && bytes.size() < size; ++i) bytes.push_back(static_cast<uint8_t>(random()));
    } else {
      const char* word = kWords[random() % 12];
      for (const char* c = word; *c != '\0' && bytes.size() < size; ++c) bytes.push_back(static_cast<uint8_t>(*c));
      if (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(' ' + random() % 4));
    }
  }
  return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PrintFigure(const std::string& name, double value, const std::string& unit) {
  std::printf("%-44s %12.2f %s\n", (name + ":").c_str(), value, unit.c_str());
}

void PrintRatio(const std::string& name, double value, double target) {
  // The comparison uses the unrounded value: 0.8996 against 0.9 prints as 0.900 and still counts
  // as MISSED.
  std::printf("RATIO %s %.3f (target >= %.2f%s)\n", name.c_str(), value, target, value >= target ? "" : ", MISSED");
}

void PrintRatioAtMost(const std::string& name, double value, double limit) {
  std::printf("RATIO %s %.3f (target <= %.2f%s)\n", name.c_str(), value, limit, value <= limit ? "" : ", MISSED");
}

void PrintRatio(const std::string& name, double value) {
  std::printf("RATIO %s %.3f (no target)\n", name.c_str(), value);
}

}  // namespace bench
