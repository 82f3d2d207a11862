// While a service on a full disk starts read-only, the areas' start-up tidying (marking unfinished jobs failed,
// resetting busy flags, sweeping the trash) is skipped instead of refused: it is done at the next start with room
// on the disk. Only the composition root calls this.
#pragma once

namespace inkden {

class Database;

void skip_writes_while_starting(const Database* db);

}  // namespace inkden
