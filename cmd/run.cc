// placeholder: the run sequence lands here
