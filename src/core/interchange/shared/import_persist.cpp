#include "interchange/shared/import_persist.hpp"

#include "data/repository.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace zephra::interchange {

namespace {

// Keychain values written so far, removed again when the database part fails.
struct SecretWrites {
	data::Repository &repo;
	std::vector<std::pair<std::string, std::pair<std::string, std::vector<data::VariableRow>>>> written; // scope, owner, rows
	bool committed = false;

	explicit SecretWrites(data::Repository &r) : repo(r) {
	}
	~SecretWrites() {
		if (committed) {
			return;
		}
		for (const auto &[scope, owner_rows] : written) {
			try {
				data::deleteSecretValues(repo, scope, owner_rows.first, owner_rows.second);
			} catch (...) {
				// The import already failed with its own message; an entry left behind names
				// a row that does not exist and is never read.
			}
		}
	}
	SecretWrites(const SecretWrites &) = delete;
	SecretWrites &operator=(const SecretWrites &) = delete;

	// The rows with secret values blanked, the values in the keychain. Only secret rows with a
	// value are touched: new rows have no keychain entries to clear.
	std::vector<data::VariableRow> store(std::string_view scope, const std::string &owner, std::vector<data::VariableRow> rows) {
		std::vector<data::VariableRow> secrets;
		for (auto &row : rows) {
			if (row.secret && !row.value.empty()) {
				secrets.push_back(row);
				row.value.clear();
			}
		}
		if (!secrets.empty()) {
			written.push_back({std::string(scope), {owner, secrets}});
			data::persistSecretValues(repo, scope, owner, secrets);
		}
		return rows;
	}
};

} // namespace

void persistImportTree(data::Repository &repo, const openapi::ImportTree &tree) {
	SecretWrites secrets(repo);
	data::Collection collection = tree.collection;
	collection.variables = secrets.store("col", collection.id, collection.variables);
	std::vector<data::Environment> environments = tree.environments;
	for (auto &env : environments) {
		env.variables = secrets.store("env", env.id, env.variables);
	}
	data::inTransaction(repo, [&] {
		// Any failure below rolls the whole import back, so per-row savepoints buy nothing.
		repo.db.foldNestedTransactions();
		data::upsertCollection(repo, collection);
		for (const auto &folder : tree.folders) {
			data::upsertFolder(repo, folder);
		}
		// In id order: ids are random, and rows written in the order of their index touch each
		// index page once instead of a random page per row (minutes instead of seconds for a
		// few hundred thousand requests once the index outgrows the page cache).
		std::vector<const data::RequestRecord *> in_id_order;
		in_id_order.reserve(tree.requests.size());
		for (const auto &request : tree.requests) {
			in_id_order.push_back(&request);
		}
		std::sort(in_id_order.begin(), in_id_order.end(), [](const auto *a, const auto *b) { return a->id < b->id; });
		data::upsertRequests(repo, in_id_order);
		for (const auto &env : environments) {
			data::saveEnvironment(repo, env);
		}
		if (!environments.empty()) {
			data::setActiveEnvironment(repo, collection.id, environments.back().id);
		}
	});
	secrets.committed = true;
}

void persistImportedEnvironment(data::Repository &repo, const data::Environment &environment) {
	SecretWrites secrets(repo);
	data::Environment env = environment;
	env.variables = secrets.store("env", env.id, env.variables);
	data::inTransaction(repo, [&] {
		data::saveEnvironment(repo, env);
		data::setActiveEnvironment(repo, env.collectionId, env.id);
	});
	secrets.committed = true;
}

} // namespace zephra::interchange
