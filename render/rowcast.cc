// placeholder: row rendering lands here
