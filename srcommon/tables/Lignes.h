#pragma once
// Every row class of the referential's tables.
#include "LignesCalendrier.h"
#include "LignesGrammaire.h"
#include "LignesHistoriques.h"
#include "LignesIndex.h"
#include "LignesModificateurs.h"
#include "LignesModifications.h"
#include "LignesRegles.h"
