# The reference engine without covariates: lcph(y ~ 1) against lcfit(y),
# both with their default settings (lcph resolution 25 with a free midpoint
# in every gap, lcfit resolution 800), on exact / right-censored samples
# (Weibull(1.5) times, exponential censoring at rate 0.35, times rounded to
# 1e-4), one per seed. Also lcph(y ~ 1) with the finer lattice in the coarse
# step below an exact largest time (bench/fine_top_grid.R), and with
# resolution 800 throughout. Prints log-likelihood differences and seconds.
#
# Reproduce (from the repository root, after `make install`):
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_lcph_null_grid.R [n [seeds]]
suppressMessages({
  library(tarvemix)
  library(survival)
})
source("bench/fine_top_grid.R")
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[1]) else 200L
seeds <- if (length(args) > 1L) eval(parse(text = args[2])) else 1:10
secs <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, secs = proc.time()[["elapsed"]] - t0)
}
rows <- lapply(seeds, function(s) {
  set.seed(s)
  t <- rweibull(n, 1.5)
  cens <- rexp(n, 0.35)
  y <- Surv(round(pmin(t, cens), 4) + 1e-4, as.integer(t <= cens))
  uni <- secs(lcfit(y, engine = "reference"))
  ph <- secs(suppressWarnings(lcph(y ~ 1, engine = "reference")))
  top <- secs(with_fine_top(function() suppressWarnings(lcph(y ~ 1, engine = "reference"))))
  fine <- secs(suppressWarnings(lcph(y ~ 1, engine = "reference", resolution = 800)))
  data.frame(seed = s, largest = if (y[which.max(y[, 1L]), 2L] == 1) "event" else "censored",
             ph_minus_lcfit = ph$value$loglik - uni$value$loglik,
             finetop_minus_lcfit = top$value$loglik - uni$value$loglik,
             res800_minus_lcfit = fine$value$loglik - uni$value$loglik,
             grid_ph = ph$value$grid_size, grid_finetop = top$value$grid_size,
             converged = paste(ph$value$converged, top$value$converged, fine$value$converged),
             s_lcfit = uni$secs, s_ph = ph$secs, s_finetop = top$secs, s_res800 = fine$secs)
})
res <- do.call(rbind, rows)
print(format(res, digits = 3L), row.names = FALSE)
cat("\nReproduce: R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_lcph_null_grid.R", n,
    deparse(seeds), "\n")
