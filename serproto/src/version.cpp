// Version blocks kept in the library's data: the plug-in's and its serial-port
// layer's.
#define SERPROTO_BLOC(nom, commentaire, version, produit)                                                   \
  __attribute__((used)) extern const char nom##_commentaire[] = "##[Comments    " commentaire " " __DATE__; \
  __attribute__((used)) extern const char nom##_version[] = "##[ProductVersion  " version;                  \
  __attribute__((used)) extern const char nom##_produit[] = "##[ProductName " produit;

namespace sp {
SERPROTO_BLOC(g_serproto, "Protocole DNR des lecteurs sur port serie", "03.07", "SERPROTO")
SERPROTO_BLOC(g_tavokdwe, "Couche d'acces aux ports serie", "03.06", "TAVOKDWE")
}  // namespace sp
