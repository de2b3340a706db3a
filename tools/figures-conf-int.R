# Pictures of the pointwise 95% confidence bands for the README: the
# univariate fit of the breast cosmesis data and the proportional-hazards fit
# by treatment. Run after installing the package, from the repository root:
#   R_LIBS=$PWD/.rlib Rscript --vanilla tools/figures-conf-int.R
library(tarvemix)

out <- "man/figures"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
grDevices::png(file.path(out, "lcfit-conf-int.png"), width = 1100, height = 500, res = 110)
graphics::par(mfrow = c(1, 2))
plot(fit, type = "survival", conf.int = TRUE, col = "steelblue", xlab = "months",
     main = "Survival, 95% pointwise band")
plot(fit, type = "density", conf.int = TRUE, col = "steelblue", xlab = "months",
     main = "Density, 95% pointwise band")
invisible(grDevices::dev.off())

ph <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
grDevices::png(file.path(out, "lcph-conf-int.png"), width = 900, height = 650, res = 110)
plot(ph, newdata = data.frame(treatment = c("RT", "RCT")), turnbull = "treatment",
     conf.int = TRUE, xlab = "months",
     main = "Breast cosmesis: proportional hazards, 95% pointwise bands")
invisible(grDevices::dev.off())
cat("wrote", file.path(out, c("lcfit-conf-int.png", "lcph-conf-int.png")), sep = "\n")
