// A file of more than 2,147,483,647 bytes gets ZIP64 fields and "version
// needed" 4.5 in both its headers; the file after it does not. Checked with
// two readers that are not ours. The big file is sparse and all zeros, so it
// costs no disk and deflates to about 2 MB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include "library/scan.hpp"
#include "packs/pack_export.hpp"
#include "packs_test_util.hpp"

namespace kavix::packs {
namespace {

using namespace kavix::packs_test;

// Returns the command's standard output followed by "exit " and the raw status from pclose, which
// is 0 only when the command succeeded. If popen fails, the string is empty and every later find
// fails.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  out += "exit " + std::to_string(::pclose(p));
  return out;
}

TEST(PackZip64, OnlyTheEntryOver2GiBGetsZip64Fields) {
  fixtures::TempDir tmp;
  const fs::path root = tmp.path() / "Lib.library";
  fixtures::LibraryBuilder lib(root);
  const auto dir = lib.add_item(fixtures::item_meta(fixtures::item_id(1), "big", "bin"));
  {
    const int fd = ::open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 2,147,483,648 is one more than the largest signed 32-bit value. ftruncate gives the file
    // that length without writing data, so it reads as zeros.
    ASSERT_EQ(::ftruncate(fd, 2'147'483'648), 0);
    ::close(fd);
  }
  // small.txt follows the big file, so its headers show that ZIP64 treatment does not carry over
  // to later entries.
  fixtures::write_file(dir / "small.txt", "small after big");
  auto scanned = library::scan_library(root, {});
  ASSERT_TRUE(scanned) << scanned.error().display();
  const fs::path pack = tmp.path() / "big.kavix";
  auto exported =
      export_pack_to_file(scanned->state, pack, {}, false, std::vector<std::string>{fixtures::item_id(1)});
  ASSERT_TRUE(exported) << exported.error().display();

  // For each entry, the script reads the 30-byte local header, with the name and extra-field
  // lengths at bytes 26 to 30 and "version needed" at bytes 4 to 6. It checks whether an extra
  // field starts with header ID 1, the ZIP64 record. It then streams big.bin in 16 MiB pieces,
  // which lets zipfile verify the CRC at the end, and prints small.txt's text.
  const fs::path script = tmp.path() / "check.py";
  fixtures::write_file(
      script,
      "import sys, struct, zipfile, zlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "f = open(sys.argv[1], 'rb')\n"
      "for i in z.infolist():\n"
      "    f.seek(i.header_offset)\n"
      "    h = f.read(30)\n"
      "    n, m = struct.unpack('<HH', h[26:30])\n"
      "    f.read(n)\n"
      "    extra = f.read(m)\n"
      "    zip64 = lambda e: len(e) >= 4 and struct.unpack('<H', e[:2])[0] == 1\n"
      "    print(i.filename.rsplit('/', 1)[-1], i.file_size, i.extract_version,\n"
      "          struct.unpack('<H', h[4:6])[0], int(zip64(i.extra)), int(zip64(extra)))\n"
      "count, crc = 0, 0\n"
      "with z.open([i for i in z.infolist() if i.filename.endswith('big.bin')][0]) as e:\n"
      "    while True:\n"
      "        b = e.read(1 << 24)\n"
      "        if not b: break\n"
      "        count += len(b)\n"
      "        crc = zlib.crc32(b, crc)\n"
      "print('big read', count)\n"
      "print(z.read([i for i in z.infolist() if i.filename.endswith('small.txt')][0]).decode())\n");
  const std::string listed = run("python3 " + script.string() + " " + pack.string() + " 2>&1");
  // name, size, version needed (central, local), ZIP64 extra (central, local)
  EXPECT_NE(listed.find("big.bin 2147483648 45 45 1 1\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("small.txt 15 20 20 0 0\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("manifest.json"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" 20 20 0 0\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("big read 2147483648\nsmall after big\nexit 0"), std::string::npos) << listed;

  // unzip must list the full size next to the earliest DOS timestamp and exit with status 0.
  const std::string unzip = run("unzip -l " + pack.string() + " 2>&1");
  EXPECT_NE(
      unzip.find("2147483648  1980-01-01 00:00   library/images/" + fixtures::item_id(1) + ".info/big.bin"),
      std::string::npos)
      << unzip;
  EXPECT_NE(unzip.find("exit 0"), std::string::npos) << unzip;
}

}  // namespace
}  // namespace kavix::packs
