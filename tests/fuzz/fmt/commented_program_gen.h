// Programs for the formatter's fuzzer, built from the grammar with `#` and `##` comments
// wherever a line may end and on lines of their own: in blocks, one-statement and braceless
// branches, on `else` lines, in lambdas passed as arguments, on match arms, around
// try/catch, between pipeline stages, in the holes of sql blocks and strings, in lists and
// calls over several lines, in calls too long for one line and in imports of every form.
// Every program parses; what it would do when run plays no part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemo::fuzz {

// The program that `choices` picks: each byte picks one production, so the same bytes give
// the same program; once they are spent every choice is the shortest one.
std::string generate_commented_program(std::string_view choices);

// The program of a seed, picked by the seed's random bytes.
std::string commented_program_for_seed(uint64_t seed);

// The same with the forms a migration rewrites: lambdas in the old `|params| body` form
// wherever an expression may stand (in parentheses at a statement's start), and strings
// with holes in every quoting, a whole string one hole, holes in the holes of a string,
// template bodies and sql holes holding such lambdas. No comment is written in the hole
// of a string, and no string with holes in an assignment's target.
std::string generate_program_with_old_forms(std::string_view choices);
std::string program_with_old_forms_for_seed(uint64_t seed);

}  // namespace vemo::fuzz
