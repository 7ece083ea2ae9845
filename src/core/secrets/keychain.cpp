/*
 * Backs the keychain with libsecret's synchronous calls. Each key maps to one item found by its
 * service and account attributes. Every operation first runs search, which validates the key,
 * unlocks items and refuses more than one match. get then reads the secret and checks it is UTF-8;
 * set replaces the found item's secret or stores a new item in the default collection; delete
 * removes the found item, treating a missing one as success. GErrors become text whose prefix
 * tells access problems from other failures, and unique_ptr deleters release the GLib objects on
 * every return path.
 */
#include "secrets/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

namespace zephra::secrets {

namespace {

// Items are matched on these two attributes alone (not on a schema name), so an item stored
// by another Secret Service client under the same service and account is the same item.
const SecretSchema SCHEMA = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorFree {
	void operator()(GError *e) const {
		g_error_free(e);
	}
};
struct HashUnref {
	void operator()(GHashTable *h) const {
		g_hash_table_unref(h);
	}
};
struct ValueUnref {
	void operator()(SecretValue *v) const {
		secret_value_unref(v);
	}
};
// Frees the list and unrefs each item when the owning Found is destroyed, so a pointer from only()
// is valid only while that Found lives.
struct ItemList {
	GList *list = nullptr;
	~ItemList() {
		g_list_free_full(list, g_object_unref);
	}
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

const std::string ACCESS_PREFIX = "Couldn't access platform secure storage: ";
const std::string FAILURE_PREFIX = "Platform secure storage failure: ";

// The Secret Service's own description, without the D-Bus error name in front of it.
std::string detailOf(GError *error) {
	// Stripping rewrites error->message in place, dropping the remote error name in front.
	if (g_dbus_error_is_remote_error(error)) {
		g_dbus_error_strip_remote_error(error);
	}
	return error->message ? error->message : "unknown error";
}

// Unreachable, locked, refused or dismissed is an access problem; anything else a failure.
std::string messageFor(GError *raw) {
	// Takes ownership of `raw` and frees it, so callers must not touch the GError afterwards.
	// D-Bus, I/O and locked errors count as access problems, except invalid-args and
	// invalid-signature D-Bus errors.
	ErrorPtr error(raw);
	bool access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
	              (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
	if (error->domain == G_DBUS_ERROR &&
	    (error->code == G_DBUS_ERROR_INVALID_ARGS || error->code == G_DBUS_ERROR_INVALID_SIGNATURE)) {
		access = false;
	}
	return (access ? ACCESS_PREFIX : FAILURE_PREFIX) + detailOf(error.get());
}

// The key travels as a D-Bus string: it must be UTF-8 without NUL characters.
std::string checkKey(const std::string &key) {
	// Checked before UTF-8 because the key is later passed as c_str(). A NUL would cut it short
	// there, making different keys match the same item.
	if (key.find('\0') != std::string::npos) {
		return "Attribute account is invalid: contains a NUL character";
	}
	if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) {
		return "Attribute account is invalid: not valid UTF-8";
	}
	return {};
}

HashPtr attributesFor(const std::string &key) {
	// SERVICE is a string_view; copying it gives a NUL-terminated c_str() for the attribute call.
	std::string service(SERVICE);
	return HashPtr(secret_attributes_build(&SCHEMA, "service", service.c_str(), "account", key.c_str(), nullptr));
}

std::string itemPath(gpointer item) {
	const char *path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
	return path ? path : "?";
}

// Finds every item of the key; `error` set on failure, or when more than one matches.
struct Found {
	ItemList items;
	std::string error;
	// Returns the first item, which is the only one after a successful search.
	SecretItem *only() const {
		return items.list ? static_cast<SecretItem *>(items.list->data) : nullptr;
	}
};

// SECRET_SEARCH_ALL returns every match so duplicates can be detected. SECRET_SEARCH_UNLOCK asks
// the service to unlock locked items first. With two matches, the error reads: Entry is matched by
// 2 credentials: /path/a, /path/b.
void search(const std::string &key, SecretSearchFlags flags, Found &found) {
	if (auto problem = checkKey(key); !problem.empty()) {
		found.error = problem;
		return;
	}
	HashPtr attributes = attributesFor(key);
	GError *error = nullptr;
	found.items.list = secret_service_search_sync(nullptr, &SCHEMA, attributes.get(),
	                                              static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
	                                              nullptr, &error);
	if (error) {
		found.error = messageFor(error);
		return;
	}
	guint count = g_list_length(found.items.list);
	if (count > 1) {
		std::string items;
		for (GList *l = found.items.list; l; l = l->next) {
			items += (items.empty() ? "" : ", ") + itemPath(l->data);
		}
		found.error = "Entry is matched by " + std::to_string(count) + " credentials: " + items;
		return;
	}
	// An item still locked after the unlock request is reported as an access problem.
	if (SecretItem *item = found.only(); item && secret_item_get_locked(item)) {
		found.error = ACCESS_PREFIX + "the item is locked";
	}
}

} // namespace

// Example: "a\0b" with size 3 validates "a" and "b" separately. A NUL at the end, or an empty
// buffer, leaves an empty run, which is skipped. The loop ends once start passes size.
bool isValidUtf8(const char *data, size_t size) {
	// g_utf8_validate stops at NUL, so validate the runs between NUL characters.
	size_t start = 0;
	while (start <= size) {
		size_t end = start;
		while (end < size && data[end] != '\0') {
			++end;
		}
		if (end > start && !g_utf8_validate(data + start, static_cast<gssize>(end - start), nullptr)) {
			return false;
		}
		start = end + 1;
	}
	return true;
}

// LOAD_SECRETS makes the search fetch secret values, so secret_item_get_secret has one to return.
// No item gives an empty SecretRead: ok, with no value.
SecretRead keychainGet(const std::string &key) {
	Found found;
	search(key, SECRET_SEARCH_LOAD_SECRETS, found);
	if (!found.error.empty()) {
		return SecretRead {std::nullopt, found.error};
	}
	SecretItem *item = found.only();
	if (!item) {
		return SecretRead {};
	}
	ValuePtr value(secret_item_get_secret(item));
	if (!value) {
		return SecretRead {std::nullopt, ACCESS_PREFIX + "the item's secret could not be read"};
	}
	gsize length = 0;
	const gchar *data = secret_value_get(value.get(), &length);
	if (!isValidUtf8(data, length)) {
		return SecretRead {std::nullopt, "Data is not UTF-8 encoded"};
	}
	// Built with the explicit length so embedded NULs are kept.
	return SecretRead {std::string(data, length), {}};
}

// An existing item keeps its attributes and gets only a new secret. Otherwise a new item is stored
// in the default collection, labelled with the service, a colon and the key.
std::string keychainSet(const std::string &key, const std::string &value) {
	Found found;
	search(key, SECRET_SEARCH_NONE, found);
	if (!found.error.empty()) {
		return found.error;
	}
	ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
	GError *error = nullptr;
	if (SecretItem *item = found.only()) {
		secret_item_set_secret_sync(item, secret.get(), nullptr, &error);
	} else {
		HashPtr attributes = attributesFor(key);
		std::string label = std::string(SERVICE) + ": " + key;
		secret_service_store_sync(nullptr, &SCHEMA, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
		                          secret.get(), nullptr, &error);
	}
	return error ? messageFor(error) : std::string();
}

// Returns an empty string when no item exists, so deleting twice succeeds both times.
std::string keychainDelete(const std::string &key) {
	Found found;
	search(key, SECRET_SEARCH_NONE, found);
	if (!found.error.empty()) {
		return found.error;
	}
	SecretItem *item = found.only();
	if (!item) {
		return {};
	}
	GError *error = nullptr;
	secret_item_delete_sync(item, nullptr, &error);
	return error ? messageFor(error) : std::string();
}

} // namespace zephra::secrets
