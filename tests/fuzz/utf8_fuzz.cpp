// UTF-8 validation and lossy decoding against a byte-by-byte reference
// written from code point ranges: the verdict, valid_up_to and error_len of
// from_utf8, every chunk of Utf8Chunks, and the lossy String (each broken
// sequence one U+FFFD, borrowed exactly when the input is valid).
#include <string>
#include <vector>

#include "ktl/foundation/str/all.hpp"
#include "ktl/heap/string.hpp"
#include "tests/foundation/str_utf8_reference.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> v(data, data + size);
  auto in = fuzz::bytes(v.data(), v.size());

  utf8_ref::Validation want = utf8_ref::validate(v);
  auto got = ktl::str::from_utf8(in);
  FUZZ_CHECK(got.is_ok() == want.ok);
  if (got.is_ok()) {
    FUZZ_CHECK(got.ok_ref().len() == size);
    if (size > 0) FUZZ_CHECK(static_cast<const void*>(got.ok_ref().as_ptr()) == v.data());
  } else {
    const ktl::Utf8Error& e = got.err_ref();
    FUZZ_CHECK(e.valid_up_to() == want.valid_up_to);
    if (want.error_len < 0) FUZZ_CHECK(e.error_len().is_none());
    else FUZZ_CHECK(e.error_len().is_some() && e.error_len().unwrap() == size_t(want.error_len));
  }

  std::vector<utf8_ref::Chunk> chunks;
  ktl::Utf8Chunks it(in);
  while (auto c = it.next()) {
    chunks.push_back({std::string(c->valid().sv()),
                      std::string(c->invalid().begin(), c->invalid().end())});
  }
  FUZZ_CHECK(chunks == utf8_ref::chunks(v));

  std::string lossy;
  for (const utf8_ref::Chunk& c : chunks) {
    lossy += c.valid;
    if (!c.invalid.empty()) lossy += "\xEF\xBF\xBD";
  }
  ktl::CowStr cow = ktl::String::from_utf8_lossy(in);
  FUZZ_CHECK(cow.is_borrowed() == want.ok);
  FUZZ_CHECK(fuzz::sv(cow.as_str()) == lossy);
  return 0;
}
