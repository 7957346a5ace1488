// Writes an IPAD SLIP user file or a RADIUS detail log to standard output (site_data.h):
//
//   site_data users  N SEED [--irregular SHARE | --regular] [--lf] [--unique]
//   site_data detail N SEED [--irregular SHARE | --regular] [--lf]
//
// SHARE is the share of irregular records (users 0.1, detail logs 0 by default); --unique gives
// every regular user record a name of its own.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/data/site_data.h"

int main(int argc, char** argv) {
  using dialmate::data::Kind;
  dialmate::data::Request request;
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s users|detail N SEED [--irregular SHARE | --regular] [--lf] [--unique]\n",
                 argv[0]);
    return 2;
  }
  std::string_view kind = argv[1];
  if (kind != "users" && kind != "detail") {
    std::fprintf(stderr, "%s: the kind is users or detail\n", argv[0]);
    return 2;
  }
  request.kind = kind == "users" ? Kind::Users : Kind::Detail;
  request.records = std::atol(argv[2]);
  request.seed = std::strtoull(argv[3], nullptr, 10);
  for (int i = 4; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--regular") {
      request.irregular = 0;
    } else if (option == "--lf") {
      request.lineFeedOnly = true;
    } else if (option == "--unique" && request.kind == Kind::Users) {
      request.uniqueNames = true;
    } else if (option == "--irregular" && i + 1 < argc) {
      request.irregular = std::atof(argv[++i]);
      if (request.irregular < 0 || request.irregular > 1) {
        std::fprintf(stderr, "%s: SHARE must be between 0 and 1\n", argv[0]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  return dialmate::data::generate(request, stdout) ? 0 : 1;
}
