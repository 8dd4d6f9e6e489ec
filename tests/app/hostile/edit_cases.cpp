#include "hostile_case.hpp"

namespace kavix::app::hostile {

std::vector<HostileCase> edit_cases() {
  std::vector<HostileCase> cases;
  return cases;
}

}  // namespace kavix::app::hostile
