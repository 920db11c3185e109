// Compiled, never linked, by nodiscard_check.cmake: as it stands it must compile; with one
// VESKO_DROP_* macro defined it must not, because a Status or Result is dropped.
#include "base/error.h"

namespace vesko {

Status Step();
Result<int> Count();

struct Sink {
  virtual ~Sink() = default;
  virtual Status Put(int n) = 0;
};

Result<long> Total(Sink& sink) {
#if defined(VESKO_DROP_STATUS)
  Step();
#elif defined(VESKO_DROP_RESULT)
  Count();
#elif defined(VESKO_DROP_VIRTUAL)
  sink.Put(1);
#endif
  (void)Step();  // a drop that says so compiles
  VESKO_RETURN_IF_ERROR(sink.Put(2));
  VESKO_ASSIGN_OR_RETURN(int n, Count());
  Result<long> wide = n;
  if (!wide) return std::unexpected(wide.error());
  if (n < 0) return Fail("negative count");
  return wide;
}

}  // namespace vesko
