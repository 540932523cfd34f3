// Rating through librate4 loaded by name, as the front loads it.
#include "engine_api.h"

namespace {

using namespace rate4test;

TEST(Engine4Rating, WorkedInvoice4GivesItsOutputGroupsInOrder) {
  Engine e;
  const Bytes in = zone(source("facture4.zinsrc"));
  const Output out = e.rate(in);
  ASSERT_EQ(out.cr, 0);
  EXPECT_EQ(describe(out.groups),
            "1321{||||4 T0||||||||}\n"
            "1450{4|0100}\n"
            "1610{1||||||||||||||1000|}\n"
            "3710{1|001|0}\n"
            "3750{140503|Montant calcule|1}\n"
            "1910{||||1000|1000}\n");
}

}  // namespace
