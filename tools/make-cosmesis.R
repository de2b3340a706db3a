# Builds data/cosmesis.rda from the breast cosmesis deterioration data as the
# KMsurv package ships them (data set `bcdeter`). Run from the package root:
#   Rscript tools/make-cosmesis.R
# In bcdeter, `treat` is 1 for radiotherapy alone and 2 for radiotherapy with
# chemotherapy, `lower` is 0 where deterioration had already happened at the
# first visit (left-censored) and `upper` is NA where it was not seen by the
# last visit (right-censored).
utils::data("bcdeter", package = "KMsurv", envir = environment())
cosmesis <- data.frame(
  left = as.numeric(bcdeter$lower),
  right = as.numeric(bcdeter$upper),
  treatment = factor(bcdeter$treat, levels = 1:2, labels = c("RT", "RCT"))
)
stopifnot(nrow(cosmesis) == 95L,
          identical(as.vector(table(cosmesis$treatment)), c(46L, 49L)),
          all(is.na(cosmesis$right) | cosmesis$left <= cosmesis$right))
save(cosmesis, file = "data/cosmesis.rda", compress = "xz", version = 2)
