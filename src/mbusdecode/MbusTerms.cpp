/*
 * Expands the term list into a table of keys and English texts, and builds MbusTerm values from
 * it.
 */
#include "mbusdecode/MbusTerms.h"

namespace {

struct TermText {
    const char* key;
    const char* english;
};

const TermText kTerms[] = {
#define MBUS_DECODE_TERM_TEXT(key, english) {#key, english},
    MBUS_DECODE_TERMS(MBUS_DECODE_TERM_TEXT)
#undef MBUS_DECODE_TERM_TEXT
};

} // namespace

MbusTerm MbusTerms::term(Id id)
{
    // No range check; Id and kTerms come from the same list, so they match.
    return {kTerms[id].key, kTerms[id].english};
}

MbusTerm MbusTerms::verbatim(const std::string& text)
{
    return {std::string(), text};
}

std::vector<MbusTerm> mbusDecodeTerms()
{
    std::vector<MbusTerm> all;
    for (const TermText& t : kTerms)
        all.push_back({t.key, t.english});
    return all;
}
