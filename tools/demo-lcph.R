# Demo of the proportional-hazards fit: breast cosmesis by treatment, with
# the two fitted survival curves drawn over the groups' Turnbull estimates.
# Run after installing the package: Rscript --vanilla tools/demo-lcph.R
library(tarvemix)

fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
print(summary(fit))

dir.create("demo-output", showWarnings = FALSE)
path <- file.path("demo-output", "lcph-cosmesis-survival.png")
grDevices::png(path, width = 900, height = 650, res = 110)
plot(fit, newdata = data.frame(treatment = c("RT", "RCT")), turnbull = "treatment",
     xlab = "months", main = "Breast cosmesis: log-concave proportional hazards")
invisible(grDevices::dev.off())
cat("\nSurvival curves over the Turnbull estimates: ", normalizePath(path), "\n", sep = "")
