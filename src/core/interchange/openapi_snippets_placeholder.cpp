// replaced when the family lands
