#pragma once

// The engine options every rule pattern is compiled with, shared by the
// single patterns and by the pattern sets of a recount so that both agree.

#include <re2/re2.h>

namespace kavix::rules {

RE2::Options rule_pattern_options();

}  // namespace kavix::rules
