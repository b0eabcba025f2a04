#pragma once

/// \brief Lets a selection-only combo box read as its label, as the other fields do.
///
/// Qt names such a combo box after its current item on Linux, whatever its accessible name or
/// label says, so a screen reader would hear "BUY" for the Side field. The interface installed
/// here names it after its accessible name or, failing that, its label (QLabel::setBuddy), gives
/// the current item as its value and keeps the rest of what Qt offers: the list of items as its
/// child and the actions that open it. Installing twice changes nothing.
void installAccessibleComboBox();
