# make demo: fits a log-concave distribution to the breast cosmesis data in
# each treatment group, prints the summaries and draws both fitted survival
# curves over the Turnbull estimates into a PNG.
library(tarvemix)

groups <- levels(cosmesis$treatment)
labels <- c(RT = "radiotherapy alone", RCT = "radiotherapy + chemotherapy")
colours <- c(RT = "#1b6ca8", RCT = "#c2452d")

# bquote puts the group into the call, so that the summaries show it.
fits <- lapply(groups, function(g) {
  eval(bquote(lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                    subset = treatment == .(g))))
})
names(fits) <- groups

for (g in groups) {
  cat("\n==== ", g, " (", labels[[g]], ") ====\n", sep = "")
  print(summary(fits[[g]]))
}

out_dir <- "demo-output"
dir.create(out_dir, showWarnings = FALSE)
file <- file.path(out_dir, "cosmesis-survival.png")
grDevices::png(file, width = 900, height = 600, res = 110)
plot(fits$RT, type = "survival", xlim = c(0, 80), col = colours[["RT"]], legend = NULL,
     xlab = "months", main = "Breast cosmesis: time to retraction")
plot(fits$RCT, type = "survival", add = TRUE, xlim = c(0, 80), col = colours[["RCT"]],
     legend = NULL)
graphics::legend("topright", bty = "n",
                 legend = c(paste("log-concave fit,", labels),
                            "Turnbull estimate (dashed)"),
                 col = c(colours, "grey40"), lty = c(1, 1, 2), lwd = c(2, 2, 1))
invisible(grDevices::dev.off())
cat("\nSurvival curves written to ", normalizePath(file), "\n", sep = "")
