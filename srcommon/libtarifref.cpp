// libtarifref.so: the tariff referential library. Its classes come from the
// static tarifref_core library; the exported interface is added here.
namespace tarifref {
// Keeps the referential's classes in the shared library until the exported
// interface reaches them.
[[maybe_unused]] static const char* const NOM_BIBLIOTHEQUE = "libtarifref";
}  // namespace tarifref
