#pragma once
// Programming errors end the process with the condition's text and the source
// path, in every build type (never compiled out like assert()). Conditions
// that data from a file or a zone can break must be checked with a status
// instead: an assertion is never reachable from input.

namespace tarifref {

[[noreturn]] void echecAssertion(const char* texte, const char* fichier, int ligne, const char* fonction) noexcept;

}  // namespace tarifref

// TR_ASSERT(cond): the text is the condition as written.
#define TR_ASSERT(cond) ((cond) ? (void)0 : ::tarifref::echecAssertion(#cond, __FILE__, __LINE__, __func__))
// TR_ASSERT_TEXTE(cond, "text"): the text is given (null pointer checks keep the
// wording of the library's messages, "x != __null").
#define TR_ASSERT_TEXTE(cond, texte) \
  ((cond) ? (void)0 : ::tarifref::echecAssertion(texte, __FILE__, __LINE__, __func__))
