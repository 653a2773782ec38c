// Writes the golden capture files into the directory given as the only argument.
#include <stdio.h>

#include <string>

#include "CaptureGolden.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  for (const quvo::test::GoldenCase& golden : quvo::test::kGoldenCases) {
    const std::string path = std::string(argv[1]) + "/" + quvo::test::GoldenFileName(golden.version);
    if (!quvo::test::WriteFileBytes(path, quvo::test::BuildGoldenCapture(golden))) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    printf("%s\n", path.c_str());
  }
  return 0;
}
