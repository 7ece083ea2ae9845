// The right-hand panel's "Variables" tab (the frame mounts it under this name).
export { VariablesPanel as EnvironmentPanel } from "./variables/VariablesPanel";
