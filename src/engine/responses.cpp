/*
 * Turns command results into the JSON objects returned to the UI, writing an unset optional as
 * null so that its key is still present.
 */
#include "engine/responses.hpp"

namespace pavora::engine {

Json to_json(const StartTaskResponse& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["internal_id"] = r.internal_id ? Json(*r.internal_id) : Json(nullptr);
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

Json to_json(const CommandResponse& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

}  // namespace pavora::engine
