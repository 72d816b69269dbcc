// The metrics of a scrape in Prometheus's data model: what the exporter serves at /metrics and
// /probe, built from the samples of one BridgeWatch scrape.
//
// Names follow Prometheus's conventions (base units, counters ending in _total); every series of
// a bridge carries the labels `bridge` (its name in the inventory) and `mac`. Label values are
// UTF-8: texts the bridge sends (network name, firmware) are read as Latin-1, as the window shows
// them; the inventory's names are UTF-8 already.
// Nothing secret is ever a label.
#pragma once

#include <string>
#include <vector>

#include <prometheus/metric_family.h>

#include "exporter/bridge_watch.h"

namespace kx {

// The families of one scrape of `targets` that took `seconds`: kx520_up for every sample; the
// link, signal, channel, counter and info series only for the bridges that answered; the login
// failures for every sample; kx520_scrape_duration_seconds once.
std::vector<prometheus::MetricFamily> MakeMetricFamilies(const std::vector<WatchTarget>& targets,
                                                         const std::vector<BridgeSample>& samples,
                                                         double seconds);

// The families in Prometheus's text exposition format.
std::string ExpositionText(const std::vector<prometheus::MetricFamily>& families);

}  // namespace kx
