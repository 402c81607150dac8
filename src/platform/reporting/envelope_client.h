// A reporting client that speaks the envelope protocol over HTTP (libcurl).
//
// Each event becomes one envelope of three lines (envelope header, item
// header, event) POSTed to the DSN's envelope endpoint. Sending happens on
// one sender thread the client owns; callers only queue. A report that cannot
// be delivered is dropped without a word: reporting never fails towards the
// program.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/reporting/dsn.h"
#include "platform/reporting/reporting_client.h"
#include "support/result.h"

namespace zuvor::platform::reporting {

struct ClientOptions {
  Dsn dsn;
  std::string release;                     // "zuvor@0.0.697"
  std::string environment = "production";  // the protocol's default
  std::string client_name;                 // X-Sentry-Auth's sentry_client, "zuvor-native/0.0.697"
  std::string os_name = "Linux";           // contexts.os.name
  std::size_t max_breadcrumbs = 100;
  // How long closing waits for queued reports before it gives up on them.
  std::chrono::milliseconds shutdown_timeout{2000};
  // Bounds each attempt to reach the ingest host; a report is worth little
  // once the network is that slow.
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds transfer_timeout{15000};
  // Reports waiting to be sent; beyond this, new ones are dropped so a broken
  // network cannot grow memory without end.
  std::size_t max_queued = 100;
};

class EnvelopeClient;

// Starts the client and its sender thread. Errors: "start reporting client: ..."
// when the HTTP library or the thread cannot be set up.
Result<std::shared_ptr<EnvelopeClient>> start_envelope_client(ClientOptions options);

class EnvelopeClient final : public ReportingClient {
 public:
  // Closes with the options' shutdown time-out when still open.
  ~EnvelopeClient() override;

  bool flush(std::chrono::milliseconds timeout) override;
  void close(std::chrono::milliseconds timeout) override;

  struct Impl;
  explicit EnvelopeClient(std::unique_ptr<Impl> impl);

 protected:
  void store_tag(std::string key, std::string value) override;
  void store_user(std::optional<std::string> user_id) override;
  void store_breadcrumb(Breadcrumb crumb) override;
  void send_event(Event event) override;

 private:
  std::unique_ptr<Impl> impl_;
};

// 32 lowercase hexadecimal digits from the system's random source.
std::string new_event_id();

}  // namespace zuvor::platform::reporting
