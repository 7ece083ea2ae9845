#pragma once

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::data {
class LocalData;
}

namespace zephra::pipeline {

// Variables, query rows, assembly and scripts as commands:
//   sync  split_url, build_query, rebuild_url_with_rows, parse_query_rows (every keystroke in
//         the URL bar and params table), describe_variable, split_variable_tokens,
//         substitute_variables, parse_env_paste, apply_pasted_variables, assemble_request;
//   async run_script (answers from the script's own thread); the variables panel's actions
//         variables_create_environment, variables_save_environment,
//         variables_upsert_environment_variable, variables_delete_environment,
//         variables_save_collection_variables, variables_import_paste (on the data executor).
void registerPipelineCommands(bridge::CommandTable &table, data::LocalData &data);

} // namespace zephra::pipeline
