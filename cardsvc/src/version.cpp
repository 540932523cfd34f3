// The library's version block, kept in its data where installation tools
// look for it: the product and version that its workstation description
// shows ("CARDSVC-05.03"), and a comment with the build date.
namespace cardsvc {

[[gnu::used]] extern const char kVersionComments[] =
    "##[Comments    Services de la carte professionnelle ZRM " __DATE__;
[[gnu::used]] extern const char kVersionProduct[] = "##[ProductVersion  05.03";
[[gnu::used]] extern const char kVersionName[] = "##[ProductName CARDSVC";

}  // namespace cardsvc
