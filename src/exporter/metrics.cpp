/*
 * Turns the samples of one scrape into Prometheus metric families and renders families as text.
 * The families are created first, and references to them are kept; one pass over the samples then
 * appends series through those references, and the finished families are moved out together. A
 * bridge that did not answer contributes its up value and login failures but no link data.
 * Families that gained no series are removed before the result is returned.
 */
#include "exporter/metrics.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <deque>

#include "common/mac_text.h"
#include "protocol/product_identity.h"

namespace kx {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Latin-1 text as UTF-8.
std::string Utf8FromLatin1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed, so the byte is taken as unsigned; otherwise 0xE9 could compare as
    // negative and pass for ASCII.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // Latin-1 codes equal the Unicode code points up to U+00FF, so two bytes are enough: 0xE9
      // gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xc0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
    }
  }
  return out;
}

class Families {
 public:
  // The returned reference can be used for adding series until Take moves the families out.
  MetricFamily& Add(std::string name, std::string help, MetricType type) {
    families_.push_back(MetricFamily{std::move(name), std::move(help), type, {}});
    return families_.back();
  }
  std::vector<MetricFamily> Take() {
    return {std::make_move_iterator(families_.begin()), std::make_move_iterator(families_.end())};
  }

 private:
  // A deque: the families handed out stay where they are while more are added.
  std::deque<MetricFamily> families_;
};

std::vector<ClientMetric::Label> BridgeLabels(const WatchTarget& target) {
  // The name is the inventory's, UTF-8 already; only the bridge's own texts are Latin-1.
  return {{"bridge", target.name}, {"mac", FormatMac(target.mac)}};
}

void AddValue(MetricFamily& family, std::vector<ClientMetric::Label> labels, double value) {
  ClientMetric metric;
  metric.label = std::move(labels);
  // The serializer reads the member that matches the family's type, so the value has to go into
  // that one.
  if (family.type == MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  family.metric.push_back(std::move(metric));
}

// The bridge's counters are 32-bit words that the window shows signed; a counter never goes
// negative, so the word is taken as it is.
double CounterValue(std::int32_t shown) {
  // A shown -1 becomes 4294967295; a double holds every 32-bit value exactly.
  return static_cast<double>(static_cast<std::uint32_t>(shown));
}

}  // namespace

std::vector<MetricFamily> MakeMetricFamilies(const std::vector<WatchTarget>& targets,
                                             const std::vector<BridgeSample>& samples,
                                             double seconds) {
  Families families;
  MetricFamily& up =
      families.Add("kx520_up", "1 when the bridge answered this scrape's status read, else 0.",
                   MetricType::Gauge);
  MetricFamily& linkUp =
      families.Add("kx520_link_up", "1 when the bridge is linked to a network, 0 while it scans.",
                   MetricType::Gauge);
  MetricFamily& signal = families.Add(
      "kx520_signal_ratio",
      "Signal strength the bridge reports, 0 to 1 (its percent / 100); absent while it has no "
      "signal reading.",
      MetricType::Gauge);
  MetricFamily& channel =
      families.Add("kx520_channel", "Radio channel in use (1 to 14).", MetricType::Gauge);
  MetricFamily& received = families.Add(
      "kx520_received_total",
      "The bridge's received-data counter, in the bridge's own unit (a 32-bit count that wraps).",
      MetricType::Counter);
  MetricFamily& transmitted = families.Add(
      "kx520_transmitted_total",
      "The bridge's transmitted-data counter, in the bridge's own unit (a 32-bit count that "
      "wraps).",
      MetricType::Counter);
  MetricFamily& info = families.Add(
      "kx520_info", "The bridge's firmware and model, and the network and access point it uses.",
      MetricType::Gauge);
  MetricFamily& loginFailures = families.Add(
      "kx520_login_failures_total", "Logins to the bridge that failed since the exporter started.",
      MetricType::Counter);
  for (const BridgeSample& sample : samples) {
    // A sample names its target by index; one outside the list has no name or MAC address to
    // label, so it is skipped.
    if (sample.target >= targets.size()) continue;
    const WatchTarget& target = targets[sample.target];
    // Written before the check on `up`, so a silent bridge shows as 0 instead of vanishing.
    AddValue(up, BridgeLabels(target), sample.up ? 1 : 0);
    AddValue(loginFailures, BridgeLabels(target), static_cast<double>(sample.loginFailures));
    if (!sample.up) continue;
    const LinkStatus& link = sample.link;
    AddValue(linkUp, BridgeLabels(target), link.linked() ? 1 : 0);
    if (link.signalAvailable()) {
      // The clamp keeps the ratio within 0 to 1: 73 gives 0.73, 120 gives 1.0. Dividing by 100.0
      // keeps the fraction.
      AddValue(signal, BridgeLabels(target),
               std::clamp(link.signal(), std::uint8_t{0}, std::uint8_t{100}) / 100.0);
    }
    AddValue(channel, BridgeLabels(target), link.channel());
    AddValue(received, BridgeLabels(target), CounterValue(link.rxCount()));
    AddValue(transmitted, BridgeLabels(target), CounterValue(link.txCount()));
    std::vector<ClientMetric::Label> labels = BridgeLabels(target);
    labels.push_back({"firmware", Utf8FromLatin1(sample.firmware)});
    labels.push_back({"model", std::string(kModelName)});
    // Without a link both network labels are still present but empty, so nothing left in those
    // fields is shown as current.
    labels.push_back({"ssid", link.linked() ? Utf8FromLatin1(link.ssid()) : std::string()});
    labels.push_back({"ap_mac", link.linked() ? FormatMac(link.bssid()) : std::string()});
    // The value is a constant 1 and the labels carry the facts; when one of them changes, a new
    // series begins.
    AddValue(info, std::move(labels), 1);
  }
  MetricFamily& duration =
      families.Add("kx520_scrape_duration_seconds", "How long this scrape of the bridges took.",
                   MetricType::Gauge);
  // One series without labels, so this family survives the removal below even when there are no
  // samples.
  AddValue(duration, {}, seconds);
  // From here on the references above point at moved-from families, so series must be added before
  // this.
  std::vector<MetricFamily> all = families.Take();
  // A family without series is left out, as Prometheus's own clients do.
  std::erase_if(all, [](const MetricFamily& family) { return family.metric.empty(); });
  return all;
}

std::string ExpositionText(const std::vector<MetricFamily>& families) {
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace kx
