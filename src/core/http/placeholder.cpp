// replaced when the module lands
