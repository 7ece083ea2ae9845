/*
 * Bridges the realtime client to the sync engine. `realtimeAdapter` builds a `SyncRealtime` whose
 * three callables capture the client by reference and forward to it, and each incoming change is
 * converted with `rowEventOf` on its way to the engine.
 */
#include "cloud/realtime_adapter.hpp"

namespace zephra::cloud {

RowEvent rowEventOf(const RealtimeChange &change) {
	RowEvent event;
	event.table = change.table;
	event.eventType = change.eventType;
	// An empty or non-object row becomes JSON null, so the engine sees a single "no row" form;
	// `oldRow` follows the same rule.
	event.newRow = change.newRow.is_object() && !change.newRow.empty() ? change.newRow : json(nullptr);
	event.oldRow = change.oldRow.is_object() && !change.oldRow.empty() ? change.oldRow : json(nullptr);
	return event;
}

RealtimeOptions realtimeOptionsFor(const BackendConfig &config) {
	RealtimeOptions options;
	options.baseUrl = config.url;
	options.anonKey = config.anon_key;
	return options;
}

SyncRealtime realtimeAdapter(RealtimeClient &client) {
	SyncRealtime realtime;
	realtime.setAuth = [&client](const std::string &token) { client.setAuth(token); };
	realtime.subscribe = [&client](const std::string &channel, const std::vector<ChannelSubscription> &subscriptions,
	                               std::function<void(const RowEvent &)> onEvent,
	                               std::function<void(const std::string &, const std::string &)> onStatus) {
		client.subscribe(
		    channel, subscriptions,
		    [onEvent = std::move(onEvent)](const RealtimeChange &change) {
			    // A subscription without an event handler still joins; its changes are dropped
			    // here.
			    if (onEvent) {
				    onEvent(rowEventOf(change));
			    }
		    },
		    std::move(onStatus));
	};
	realtime.remove = [&client](const std::string &channel) { client.remove(channel); };
	return realtime;
}

} // namespace zephra::cloud
