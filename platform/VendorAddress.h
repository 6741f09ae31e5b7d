#pragma once
// The vendor's web site, where the windows and the converter libraries send users for help and where the update
// information lives. One place, so a move of the site is one change.

inline constexpr const char* VendorWebAddress = "https://www.quilvane.com/";
