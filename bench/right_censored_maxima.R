# The maxima of lcph and lcfit on exact / right-censored data for one
# installed build, to compare two builds: sim_ph_exact(n, 5000 + s), n = 300
# and 1,000, s = 1..30, right-censored at a uniform time on (0, 2.5) (odd s)
# or (0, 1.2) (even s); per set lcph(y ~ x1 + x2) (log-likelihood and
# loglik_null), lcph(y ~ 1) and lcfit(y), each with its convergence flag.
#
#   R_LIBS=<library> Rscript --vanilla bench/right_censored_maxima.R fit <out.csv>
#   Rscript --vanilla bench/right_censored_maxima.R compare <before.csv> <after.csv>
args <- commandArgs(TRUE)
if (length(args) < 2L || !args[1] %in% c("fit", "compare"))
  stop("usage: right_censored_maxima.R fit <out.csv> | compare <before.csv> <after.csv>")

if (args[1] == "fit") {
  suppressPackageStartupMessages({ library(tarvemix); library(survival) })
  source(file.path("bench", "simulate.R"))
  options(tarvemix.engine = "newton")
  rows <- list()
  for (n in c(300, 1000)) for (s in 1:30) {
    d <- sim_ph_exact(n, 5000 + s)
    set.seed(6000 + s)
    cens <- runif(n, 0, if (s %% 2) 2.5 else 1.2)
    d$status <- as.integer(d$time <= cens)
    d$time <- pmin(d$time, cens)
    f <- suppressWarnings(lcph(Surv(time, status) ~ x1 + x2, data = d))
    g <- suppressWarnings(lcph(Surv(time, status) ~ 1, data = d))
    h <- suppressWarnings(lcfit(Surv(time, status) ~ 1, data = d))
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, s = s, loglik = f$loglik, loglik_null = f$loglik_null, converged = f$converged,
      null_fit = g$loglik, null_converged = g$converged, lcfit = h$loglik,
      lcfit_converged = h$converged)
  }
  utils::write.csv(do.call(rbind, rows), args[2], row.names = FALSE)
  quit(save = "no")
}

a <- utils::read.csv(args[2])
b <- utils::read.csv(args[3])
stopifnot(identical(a[c("n", "s")], b[c("n", "s")]))
for (v in c("loglik", "loglik_null", "null_fit", "lcfit")) {
  d <- b[[v]] - a[[v]]
  cat(sprintf("%-11s after - before: min %.3g, max %.3g\n", v, min(d), max(d)))
}
cat(sprintf("converged (lcph, lcph(y ~ 1), lcfit): before %d %d %d, after %d %d %d of %d\n",
            sum(a$converged), sum(a$null_converged), sum(a$lcfit_converged),
            sum(b$converged), sum(b$null_converged), sum(b$lcfit_converged), nrow(b)))
cat(sprintf("after: lcph(y ~ z) below lcph(y ~ 1) by > 1e-6: %d; |loglik_null - lcph(y ~ 1)| > 1e-6: %d\n",
            sum(b$loglik < b$null_fit - 1e-6), sum(abs(b$loglik_null - b$null_fit) > 1e-6)))
