// Reads each file as one JSON value through the bytes reader and prints "ok"
// or the error text, one line per file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "json/parse.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cout << argv[i] << ": cannot open\n";
      continue;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto v = kavix::json::parse_value_bytes(data);
    std::cout << argv[i] << ": " << (v ? std::string("ok") : v.error().display()) << '\n';
  }
  return 0;
}
