// Converts the world in the file named by the first argument, text or
// gzip-compressed (.wrz, .wrl.gz), and writes the result to standard
// output (compressed again for a compressed world, under the same name and
// time in its gzip header), the -v report to standard error: a program
// that loads worlds would feed the converter the same way as it reads them.
#include <cstdio>
#include <cstdlib>

#include <vrml_finalize/vrml_finalize.h>

static bool writeTo(void* stream, const char* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, static_cast<std::FILE*>(stream)) == size;
}

int main(int argc, char** argv) {
  // The library linked must be the one the header came with, or at least
  // share its major version.
  if (std::atoi(vrml_finalize::version()) != VRML_FINALIZE_VERSION_MAJOR) {
    std::fprintf(stderr, "%s: library %s, header %s\n", argv[0], vrml_finalize::version(),
                 VRML_FINALIZE_VERSION);
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WORLD\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  using Status = vrml_finalize::WorldConverter::Status;
  vrml_finalize::WorldConverter converter(writeTo, stdout);
  char block[64 * 1024];
  auto status = Status::kOk;
  size_t got;
  while (status == Status::kOk && (got = std::fread(block, 1, sizeof block, in)) > 0) {
    status = converter.feed(block, got);
  }
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (readFailed) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  if (status == Status::kOk) status = converter.finish();
  if (status == Status::kIllegalHeader) {
    std::fprintf(stderr, "%s: not a VRML 2.0 world\n", argv[1]);
    return 1;
  }
  if (status == Status::kDamaged) {
    std::fprintf(stderr, "%s: damaged gzip stream\n", argv[1]);
    return 1;
  }
  if (status != Status::kOk || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "cannot write standard output\n");
    return 1;
  }
  std::fputs(converter.report().text().c_str(), stderr);
  return 0;
}
