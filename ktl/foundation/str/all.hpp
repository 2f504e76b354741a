// Every string-slice operation: include this to use the members of `str`
// that live outside str.hpp (validation, characters, search, split, trim).
//
//   #include "ktl/foundation/str/all.hpp"
//   auto [head, tail] = ktl::str("k=v").split_once(U'=').unwrap();
#pragma once
#include "ktl/foundation/slice/memchr.hpp"
#include "ktl/foundation/str/count.hpp"
#include "ktl/foundation/str/error.hpp"
#include "ktl/foundation/str/iter.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/foundation/str/pattern.hpp"
#include "ktl/foundation/str/split.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/foundation/str/validations.hpp"
