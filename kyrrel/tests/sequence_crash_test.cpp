// Crash safety of the package rebuild, proven by ending the process at every write,
// flush, truncate, removal and rename the rebuild makes (and by torn and short writes):
// the package at its path must then be the old package, byte for byte, or the complete
// rebuilt one, and a rebuild run again afterwards must succeed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crash_injection.h"
#include "io_test_support.h"
#include "port/debug_output.h"
#include "port/process.h"
#include "sequence_test_support.h"
#include "sequencepackage.h"
#include "vfs_format.h"
#include "vfshelper.h"

namespace kyrrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "crash key";
const Uuid kUuid = {0xC7, 0x45};
// Exit status of a rebuild that reported failure.
constexpr int kRebuildFailedStatus = 1;

struct Variant {
  const char* name;
  Fault fault;
  uint64_t CallCounts::*counter;
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

const Variant kVariants[] = {
    {"CrashBeforeCall", Fault::kCrashBefore, &CallCounts::changes},
    {"TornWrite", Fault::kTornWrite, &CallCounts::writes},
    {"ShortWrite", Fault::kShortWrite, &CallCounts::writes},
};

// Every file of a package, read through the library: empty on success, else what failed.
std::string ReadEveryFile(const std::string& path, const ParsedPackage& expected) {
  VFSHelper vfs;
  if (!vfs.Init(1 << 20)) return "no instance";
  if (vfs.Mount(path.c_str(), "\\p", kKey, sizeof kKey - 1, true) == 0)
    return "does not mount (error " + std::to_string(vfs.GetErrorCode()) + ")";
  for (const auto& [name, entry] : expected.entries) {
    if ((entry.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0 || entry.content.empty()) continue;
    const uint32_t file = vfs.OpenFile(("\\p" + name).c_str());
    Bytes content(entry.content.size());
    uint32_t got = 0;
    const bool read = file != 0 && vfs.ReadFile(file, content.data(), static_cast<uint32_t>(content.size()), &got);
    if (file != 0) vfs.CloseFile(file);
    if (!read || content != entry.content) return name + " does not read back";
  }
  return {};
}

class SequenceCrashTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    MixedPackage package(kKey, kUuid);
    m_original = package.builder.Build();
    m_before = ParsePackage(m_original, kKey);
    for (const size_t i : {7, 2, 4, 0}) {
      m_indexes.push_back(package.builder.NameIndex(package.files[i]));
      m_recorded.push_back(m_before.names[m_indexes.back()]);
    }
    WriteBytes(m_dir.Path("s.bin"), SequenceBytes({{kUuid, m_indexes}}));
    ASSERT_EQ(RunRebuild(Fault::kNone, 0), 0);
    std::FILE* counts = std::fopen(m_dir.Path("counts.txt").c_str(), "r");
    ASSERT_NE(counts, nullptr);
    unsigned long long changes = 0, writes = 0;
    ASSERT_EQ(std::fscanf(counts, "%llu %llu", &changes, &writes), 2);
    std::fclose(counts);
    m_total = CallCounts{changes, writes};
    m_reference = ParsePackage(ReadBytes(Package()), kKey);
    ASSERT_EQ(ContentDifference(m_before, m_reference), "");
    ASSERT_EQ(OrderProblem(m_reference, m_recorded), "");
  }

  std::string Package() const { return m_dir.Path("p.vfs"); }

  // Runs the rebuild on the original package in a child with the given fault; the child
  // writes the call counts when the rebuild returns.
  int RunRebuild(Fault fault, uint64_t at) const {
    WriteBytes(Package(), m_original);
    return port::RunInChildProcess([&]() -> int {
      port::SetDebugOutputSink([](std::string_view) {});
      InstallFaultHooks(fault, at);
      const SequenceItem item = Item(Package(), kKey);
      const bool rebuilt = SequencePackages(m_dir.Path("s.bin").c_str(), &item, 1);
      const CallCounts counts = CountedCalls();
      InstallFaultHooks(Fault::kNone, 0);
      if (std::FILE* out = std::fopen(m_dir.Path("counts.txt").c_str(), "w")) {
        std::fprintf(out, "%llu %llu\n", static_cast<unsigned long long>(counts.changes),
                     static_cast<unsigned long long>(counts.writes));
        std::fclose(out);
      }
      port::EndProcessNow(rebuilt ? 0 : kRebuildFailedStatus);
    });
  }

  // Empty when the package at its path is the old one or the complete rebuilt one.
  std::string CheckPackage(bool& isOld) const {
    if (!fs::exists(Package())) return "the package is gone";
    const Bytes bytes = ReadBytes(Package());
    isOld = bytes == m_original;
    if (!isOld) {
      try {
        const ParsedPackage got = ParsePackage(bytes, kKey);
        if (got.dirtyFlag != 0) return "a rebuilt package left dirty";
        if (const std::string d = ContentDifference(m_before, got); !d.empty()) return "contents:" + d;
        if (FilesByOffset(got) != FilesByOffset(m_reference) || got.fdtOffset != m_reference.fdtOffset)
          return "neither the old package nor the rebuilt layout";
      } catch (const std::exception& e) {
        return std::string("damaged: ") + e.what();
      }
    }
    return ReadEveryFile(Package(), m_before);
  }

  ScratchDir m_dir;
  Bytes m_original;
  ParsedPackage m_before;
  ParsedPackage m_reference;
  std::vector<uint32_t> m_indexes;
  std::vector<std::string> m_recorded;
  CallCounts m_total;
};

TEST_P(SequenceCrashTest, PackageIsTheOldOneOrTheRebuiltOne) {
  const Variant& v = GetParam();
  const uint64_t total = m_total.*v.counter;
  // Consecutive block writes are gathered into a few large writes, so the rebuild makes
  // few writes but many counted changes; each of them is a point the fault hits.
  ASSERT_GT(total, 5u);
  uint64_t old = 0, rebuilt = 0;
  for (uint64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE(std::string(v.name) + " at call " + std::to_string(k));
    const int status = RunRebuild(v.fault, k);
    if (v.fault == Fault::kShortWrite) {
      EXPECT_EQ(status, kRebuildFailedStatus);  // every short write is noticed
    } else {
      EXPECT_EQ(status, kCrashedStatus);
    }
    bool isOld = false;
    EXPECT_EQ(CheckPackage(isOld), "");
    ++(isOld ? old : rebuilt);
    if (v.fault == Fault::kShortWrite) {
      EXPECT_FALSE(fs::exists(Package() + ".new"));
      EXPECT_FALSE(fs::exists(GetBackupPath(Package() + ".new")));
    }
    if (isOld) {  // what a crash left behind does not stand in the way of the next rebuild
      port::DebugOutputSink previous = port::SetDebugOutputSink([](std::string_view) {});
      const SequenceItem item = Item(Package(), kKey);
      EXPECT_TRUE(SequencePackages(m_dir.Path("s.bin").c_str(), &item, 1));
      port::SetDebugOutputSink(previous);
      EXPECT_EQ(ContentDifference(m_before, ParsePackage(ReadBytes(Package()), kKey)), "");
    }
  }
  std::printf("[ crash    ] %s: %llu points; the package was the old one %llu times, the rebuilt one %llu times\n",
              v.name, static_cast<unsigned long long>(total), static_cast<unsigned long long>(old),
              static_cast<unsigned long long>(rebuilt));
}

INSTANTIATE_TEST_SUITE_P(Faults, SequenceCrashTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyrrel::testing
