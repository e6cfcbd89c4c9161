// Feeds arbitrary bytes to the JSON object reader, with and without unknown
// members allowed, and checks the promises of its result.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string id, op, code;
  int64_t number = 0;
  bool flag = false;
  JsonSchema inner{{JsonField::string("code", &code)}};
  for (bool allowUnknown : {false, true}) {
    JsonSchema schema{
        {JsonField::string("id", &id), JsonField::string("op", &op),
         JsonField::integer("n", &number), JsonField::boolean("ok", &flag),
         JsonField::nested("error", &inner)},
        allowUnknown};
    const JsonReadResult result = readJsonObject(text, schema);
    if (!result.syntaxValid && (!result.error || !id.empty() || !op.empty())) {
      std::abort();  // a syntax error must leave every field empty
    }
    id.clear(), op.clear(), code.clear();
  }
  return 0;
}
