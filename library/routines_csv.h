#pragma once
// load-csv's routine, found by name by the CSV stage:
// - `csv-rows` text [string!] delimiter [char!] quote [char!] ignore-empty [logic!] strict [logic!]: the
//   block of rows load-csv's rules make for the text with these settings and no other refinement, or none
//   when the text or the settings are for the rules to read (load-csv then runs them).

namespace kiv::library {

void register_csv_routines();

}  // namespace kiv::library
